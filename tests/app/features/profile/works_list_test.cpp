/*
 * Checks the state behind the works and drafts lists through loading, searching, paging,
 * selecting, deleting and signing out. A notifier is read from the container, its calls run as
 * tasks against a fake backend, and the state variant is inspected after each step. Selecting has
 * an effect only on a loaded list, so tests load first. Where the order of answers matters,
 * requests are held and answered by hand, to show that an answer to an outdated load, search or
 * session leaves the list alone.
 */
#include "fake_backend/backend_test_context.h"
#include "fake_backend/dubbing_routes.h"
#include "features/auth/providers/auth_provider.h"
#include "features/profile/providers/works_provider.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"

#include "fake_backend/dev_api_session.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace vemora::work_list_state;

namespace {

const QString kWorks = QStringLiteral("/api/v1/dubbing-works");

// The name is a QJsonValue so that a test can pass null for an unnamed work. An empty bgm leaves
// the key out, whereas an empty text is still sent.
QJsonObject work(const QString& id, const QJsonValue& name, const QString& text = {}, const QString& bgm = {})
{
    QJsonObject param{{"dubbing_name", name}, {"text", text}};
    if (!bgm.isEmpty())
        param.insert("bgm_name", bgm);
    return {{"id", id}, {"status", "completed"}, {"param", param}};
}

// The default null cursor marks the last page; a string such as "c4" announces another one.
QJsonObject page(const QJsonArray& items, const QJsonValue& next = QJsonValue::Null)
{
    return {{"data", items}, {"pagination", QJsonObject{{"next_cursor", next}}}};
}

// An empty result means either a loaded list without works or a state other than Loaded; loaded()
// tells the two apart by throwing.
QStringList idsOf(const WorkListState& state)
{
    QStringList ids;
    if (const auto* l = std::get_if<Loaded>(&state))
        for (const Work& w : l->works)
            ids << w.id;
    return ids;
}

// The reference points into the notifier's state, so use it at once and do not keep it across a
// call that changes the state. Any other state throws with its own text, which makes the test fail
// with a readable message.
const Loaded& loaded(const std::shared_ptr<WorkListNotifier>& n)
{
    const auto* l = std::get_if<Loaded>(&n->state());
    if (!l)
        throw std::runtime_error(toString(n->state()).toStdString());
    return *l;
}

class WorksListFixture : public ::testing::Test {
protected:
    std::shared_ptr<WorkListNotifier> works() { return ctx.container.read(worksProvider); }
    BackendTestContext ctx;
};

// The keyword is given as typed, and the ids are expected in list order.
struct FilterCase {
    const char* name;
    QString keyword;
    QStringList ids;
};

// The parameter comes in through WithParamInterface because the list fixture is already a Test;
// TestWithParam would add a second Test base.
class WorksFilter : public WorksListFixture, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(WorksFilter, keepsWorksMatchingNameScriptOrMusic)
{
    // The backend returns the same four works whatever the keyword, so any narrowing is done on
    // this side. Work b has a null name and work d has no param at all.
    ctx.backend.onJson("GET", kWorks, 200,
                       page({work("a", "Morning Call", "早上好"), work("b", QJsonValue::Null, "促销 SALE"),
                             work("c", "午餐", "", "Jazz Night"), QJsonObject{{"id", "d"}, {"status", "completed"}}}));
    // The provider is read again for the state, so it has to hand back the same notifier even
    // though nothing holds on to it between the two reads.
    runTask(works()->search(GetParam().keyword));
    EXPECT_EQ(idsOf(works()->state()), GetParam().ids);
    const QUrlQuery query = ctx.backend.requests(kWorks).last().query;
    // The keyword is sent trimmed but in its typed case: "  morning " goes out as "morning", and
    // three blanks send no parameter.
    EXPECT_EQ(query.queryItemValue("keyword", QUrl::FullyDecoded), GetParam().keyword.trimmed());
    EXPECT_EQ(query.hasQueryItem("keyword"), !GetParam().keyword.trimmed().isEmpty());
}

// Matching ignores case: "sale" finds the text "促销 SALE" of b and "JAZZ" the music of c. "未命名"
// stands in none of the data; it finds b and d through the label shown for works without a name.
INSTANTIATE_TEST_SUITE_P(Keywords, WorksFilter,
                         ::testing::Values(FilterCase{"empty", "", {"a", "b", "c", "d"}},
                                           FilterCase{"blanksOnly", "   ", {"a", "b", "c", "d"}},
                                           FilterCase{"nameAnyCaseTrimmed", "  morning ", {"a"}},
                                           FilterCase{"unnamedWorks", "未命名", {"b", "d"}},
                                           FilterCase{"scriptPreview", "sale", {"b"}},
                                           FilterCase{"musicName", "JAZZ", {"c"}},
                                           FilterCase{"nothing", "zzz", {}}),
                         CaseNameOf());

TEST_F(WorksListFixture, selectModeAndSelection)
{
    ctx.backend.onJson("GET", kWorks, 200, page({work("a", "A"), work("b", "B"), work("c", "C")}));
    auto list = works();
    list->toggleSelection("a"); // nothing loaded yet
    EXPECT_TRUE(std::holds_alternative<Initial>(list->state()));
    runTask(list->loadWorks());

    // Entering select mode with an id selects that work at once.
    list->toggleSelectMode(QStringLiteral("b"));
    EXPECT_TRUE(loaded(list).isSelectMode);
    EXPECT_EQ(loaded(list).selectedIds, QStringList{"b"});
    // The selection keeps the order of picking: after b come c and a, then the second toggle takes
    // c out again, which leaves b, a.
    list->toggleSelection("c");
    list->toggleSelection("a");
    list->toggleSelection("c");
    EXPECT_EQ(loaded(list).selectedIds, (QStringList{"b", "a"}));
    list->toggleSelectMode(QStringLiteral("c")); // leaving with an id still starts from it alone
    EXPECT_FALSE(loaded(list).isSelectMode);
    EXPECT_EQ(loaded(list).selectedIds, QStringList{"c"});
    // The first call turns the mode on and the second turns it off. Without an id the earlier
    // selection of c does not survive.
    list->toggleSelectMode();
    list->toggleSelectMode();
    EXPECT_TRUE(loaded(list).selectedIds.isEmpty());

    // A successful refresh leaves select mode.
    list->toggleSelectMode(QStringLiteral("a"));
    // The backend returns the same three works, so the selection is dropped by the refresh itself
    // and not because work a has gone.
    EXPECT_TRUE(runTask(list->refresh()));
    EXPECT_FALSE(loaded(list).isSelectMode);
    EXPECT_TRUE(loaded(list).selectedIds.isEmpty());
}

TEST_F(WorksListFixture, deletingTheSelection)
{
    // Cursor c4 announces a further page; the end of the test checks that deleting has not
    // disturbed it.
    ctx.backend.onJson("GET", kWorks, 200, page({work("1", "A"), work("2", "B"), work("3", "C"), work("4", "D")}, "c4"));
    auto list = works();
    runTask(list->loadWorks());

    list->toggleSelectMode();
    // With nothing selected the call reports a failure and sends no deletion, as the loop below
    // confirms.
    EXPECT_EQ(runTask(list->deleteSelected()), ChangeOutcome::failed);
    for (const auto& r : ctx.backend.requests())
        EXPECT_NE(r.method, "DELETE");

    // Three deletions, the second failing: the first work is gone for good, so
    // it leaves the list and the selection; the rest stay selected.
    ctx.backend.onResponse("DELETE", kWorks + "/*", FakeResponse::json(200, QJsonObject{}));
    // Installed after the wildcard, so that it decides for work 2 only.
    ctx.backend.onResponse("DELETE", kWorks + "/2", FakeResponse::error(500, "internal_server_error", "删除出错"));
    list->toggleSelection("1");
    list->toggleSelection("2");
    list->toggleSelection("3");
    EXPECT_EQ(runTask(list->deleteSelected()), ChangeOutcome::failed);
    QStringList deletes;
    for (const auto& r : ctx.backend.requests())
        if (r.method == "DELETE")
            deletes << r.path;
    // Work 3 was selected as well but is missing here: the batch ended at the failure of work 2.
    EXPECT_EQ(deletes, (QStringList{kWorks + "/1", kWorks + "/2"}));
    EXPECT_EQ(idsOf(list->state()), (QStringList{"2", "3", "4"}));
    EXPECT_TRUE(loaded(list).isSelectMode);
    EXPECT_EQ(loaded(list).selectedIds, (QStringList{"2", "3"}));

    // Installing the wildcard once more overrides the failing route for work 2, so the second
    // attempt can finish works 2 and 3, which are still selected.
    ctx.backend.onResponse("DELETE", kWorks + "/*", FakeResponse::json(200, QJsonObject{}));
    EXPECT_EQ(runTask(list->deleteSelected()), ChangeOutcome::done);
    EXPECT_EQ(idsOf(list->state()), QStringList{"4"});
    EXPECT_FALSE(loaded(list).isSelectMode);
    EXPECT_TRUE(loaded(list).selectedIds.isEmpty());
    // Three works are gone, yet the cursor from the first load still leads to the next page.
    EXPECT_TRUE(loaded(list).hasMore);
    EXPECT_EQ(loaded(list).nextCursor, "c4");
}

TEST_F(WorksListFixture, pagesAndFailures)
{
    QJsonArray items;
    for (int i = 1; i <= 25; ++i)
        items.append(work(QString::number(i), QStringLiteral("作品%1").arg(i)));
    onCursorPages(ctx.backend, kWorks, items);
    auto list = works();
    runTask(list->loadWorks());
    EXPECT_EQ(idsOf(list->state()).size(), 20);
    // The second page is appended to the first: 20 + 5 = 25.
    runTask(list->loadMore());
    EXPECT_EQ(idsOf(list->state()).size(), 25);
    EXPECT_FALSE(loaded(list).hasMore);
    // Counted beforehand, because a needless request would show only in the traffic, not in the
    // state.
    const qsizetype sent = ctx.backend.requests(kWorks).size();
    runTask(list->loadMore()); // the last page: nothing to ask for
    EXPECT_EQ(ctx.backend.requests(kWorks).size(), sent);

    // A failed refresh keeps the list; a failed search replaces it.
    ctx.backend.onResponse("GET", kWorks, FakeResponse::error(500, "internal_server_error", "服务器开小差了"));
    EXPECT_FALSE(runTask(list->refresh()));
    EXPECT_EQ(idsOf(list->state()).size(), 25);
    runTask(list->search("作品"));
    EXPECT_EQ(list->state(), WorkListState(Error{"服务器开小差了"}));
}

TEST_F(WorksListFixture, olderAnswersAreDropped)
{
    QJsonArray items;
    for (int i = 1; i <= 25; ++i)
        items.append(work(QString::number(i), "W"));
    onCursorPages(ctx.backend, kWorks, items);
    auto list = works();
    runTask(list->loadWorks());

    // A next page started before a refresh answers after it: the refreshed
    // first page stands alone.
    auto held = ctx.backend.hold("GET", kWorks);
    // Both calls are started without being awaited. Requests are numbered in the order they
    // arrive, so exchange 0 is the next page and exchange 1 the refresh.
    auto more = list->loadMore();
    auto refreshed = list->refresh();
    ASSERT_TRUE(held->waitFor(2));
    held->exchanges().at(1)->respond(FakeResponse::json(200, page({work("r1", "W"), work("r2", "W")}, "c2")));
    EXPECT_TRUE(runTask(std::move(refreshed)));
    // If this late page were appended, the ids would be r1, r2, 21, and its null cursor would turn
    // hasMore off.
    held->exchanges().at(0)->respond(FakeResponse::json(200, page({work("21", "W")})));
    runTask(std::move(more));
    EXPECT_EQ(idsOf(list->state()), (QStringList{"r1", "r2"}));
    // Dropping the answer must still clear this flag, or the list would look as if it were loading
    // without end.
    EXPECT_FALSE(loaded(list).isLoadingMore);
    EXPECT_TRUE(loaded(list).hasMore);

    // Of two searches the one started last decides, whatever the order of answers.
    auto first = list->search("first");
    auto second = list->search("second");
    // The same hold is still in place and keeps counting: the two searches are exchanges 2 and 3,
    // which makes four in all.
    ASSERT_TRUE(held->waitFor(4));
    held->exchanges().at(3)->respond(FakeResponse::json(200, page({work("s2", "second")})));
    runTask(std::move(second));
    // The older search answers last, the order in which a plain "latest answer wins" would show
    // the wrong result.
    held->exchanges().at(2)->respond(FakeResponse::json(200, page({work("s1", "first")})));
    runTask(std::move(first));
    EXPECT_EQ(idsOf(list->state()), QStringList{"s2"});
    EXPECT_EQ(list->keyword(), "second");
}

// A deletion whose answer was lost, or that the backend answered with 404:
// the whole list (without the keyword) tells whether the item is still
// there, for works and drafts alike. Gone leaves the list and the batch goes
// on; still listed is a failure; a list that cannot be read leaves the
// outcome unknown, and the item on screen.
struct LostDeleteCase {
    const char* name;
    WorkListKind kind;
    const char* answer; // to the first delete: "lost" (after deleting), "cut" (before), "404"
    // When false, the list request fails from the moment of the deletion on; the first load still
    // works.
    bool listReadable;
    ChangeOutcome outcome;
    // Works 1 and 10 are selected: two requests mean the batch went on after the first, one means
    // that it stopped there.
    int deletes;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const LostDeleteCase& c, std::ostream* os) { *os << c.name; }

class LostDeleteAnswer : public WorksListFixture, public ::testing::WithParamInterface<LostDeleteCase> {};

TEST_P(LostDeleteAnswer, theListTellsWhetherTheItemIsGone)
{
    const LostDeleteCase c = GetParam();
    const bool drafts = c.kind == WorkListKind::drafts;
    // 25 items over two pages, on the backend's side.
    auto store = std::make_shared<QJsonArray>();
    for (int i = 1; i <= 25; ++i) {
        QJsonObject w = work(QString::number(i), QStringLiteral("作品%1").arg(i));
        w.insert("status", drafts ? "draft" : "completed");
        store->append(w);
    }
    // Both handlers share one store, so a work removed by the second is missing from the next list
    // read. Capturing the pointer by value keeps the store alive for as long as the handlers
    // exist.
    ctx.backend.on("GET", kWorks, [store](const FakeExchangePtr& ex) {
        ex->respond(FakeResponse::json(200, cursorPage(*store, ex->request().query, 20)));
    });
    ctx.backend.on("DELETE", kWorks + "/*", [store](const FakeExchangePtr& ex) {
        const QString id = ex->request().path.section('/', -1);
        // Stepping back after a removal makes the loop look at the element that has moved into the
        // gap.
        for (qsizetype i = 0; i < store->size(); ++i)
            if (store->at(i).toObject().value("id").toString() == id)
                store->removeAt(i--);
        ex->respond(FakeResponse::json(200, QJsonObject{}));
    });
    auto list = ctx.container.read(drafts ? draftsProvider : worksProvider);
    runTask(list->loadWorks(QStringLiteral("作品1"))); // the check reads the list without it
    // "作品1" matches work 1 and works 10 to 19, which makes 11, and all of them lie within the
    // first page of 20.
    ASSERT_EQ(idsOf(list->state()).size(), 11);

    const QString first = kWorks + "/1";
    // Only work 1 gets the disturbed answer. Work 10 is left to the wildcard handler, if the batch
    // gets that far.
    if (QLatin1String(c.answer) == QLatin1String("lost"))
        ctx.backend.loseAnswers("DELETE", first);
    else if (QLatin1String(c.answer) == QLatin1String("cut"))
        ctx.backend.onCloseAbruptly("DELETE", first);
    else
        ctx.backend.onResponse("DELETE", first, FakeResponse::error(404, "not_found_error", "作品不存在"));
    // Broken only at this point, because the load above needed a working list.
    if (!c.listReadable)
        ctx.backend.onResponse("GET", kWorks, FakeResponse::error(500, "internal_server_error"));
    // Work 1 is selected first and so is deleted first; whether work 10 follows depends on how its
    // case is settled.
    list->toggleSelectMode(QStringLiteral("1"));
    list->toggleSelection(QStringLiteral("10"));
    EXPECT_EQ(runTask(list->deleteSelected()), c.outcome);

    int deletes = 0;
    for (const auto& r : ctx.backend.requests())
        deletes += r.method == "DELETE";
    EXPECT_EQ(deletes, c.deletes);
    const QStringList shown = idsOf(list->state());
    // Unless the outcome is done, both works stay visible and selected. This holds even for the
    // unreadable list, where the backend has in fact removed work 1 but nothing here can confirm
    // it.
    EXPECT_EQ(shown.contains("1"), c.outcome != ChangeOutcome::done);
    EXPECT_EQ(shown.contains("10"), c.outcome != ChangeOutcome::done);
    EXPECT_EQ(loaded(list).isSelectMode, c.outcome != ChangeOutcome::done);
    if (c.outcome != ChangeOutcome::done)
        EXPECT_EQ(loaded(list).selectedIds, (QStringList{"1", "10"}));
}

// After a lost answer the list no longer holds work 1, so the batch goes on to work 10: two
// deletions, done. When the connection is cut first, work 1 is still listed and the batch stops
// after one. The notFound row makes the list unreadable and still expects done with two deletions,
// so a 404 is enough by itself to count the work as gone.
INSTANTIATE_TEST_SUITE_P(
    Table, LostDeleteAnswer,
    ::testing::Values(
        LostDeleteCase{"worksLostAfterDeleting", WorkListKind::works, "lost", true, ChangeOutcome::done, 2},
        LostDeleteCase{"draftsLostAfterDeleting", WorkListKind::drafts, "lost", true, ChangeOutcome::done, 2},
        LostDeleteCase{"cutBeforeDeleting", WorkListKind::drafts, "cut", true, ChangeOutcome::failed, 1},
        LostDeleteCase{"listUnreadable", WorkListKind::works, "lost", false, ChangeOutcome::unknown, 1},
        LostDeleteCase{"notFound", WorkListKind::works, "404", false, ChangeOutcome::done, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorksListSession, signingOutEmptiesBothLists)
{
    BackendTestContext ctx;
    const auto dev = startDevApi(ctx.backend);
    auto auth = ctx.container.read(authProvider);
    runTask(auth->initialized());
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800000001"), QStringLiteral("123456")));
    ASSERT_TRUE(isAuthenticated(auth->state()));

    auto works = ctx.container.read(worksProvider);
    auto drafts = ctx.container.read(draftsProvider);
    // Searching the works and loading the drafts gives the sign-out something to clear in both
    // lists, a keyword included.
    runTask(works->search(QStringLiteral("早安")));
    runTask(drafts->loadDrafts());
    ASSERT_TRUE(std::holds_alternative<Loaded>(works->state()));
    ASSERT_TRUE(std::holds_alternative<Loaded>(drafts->state()));

    // A load still under way when the account signs out must not land either.
    auto held = ctx.backend.hold("GET", kWorks);
    auto late = works->refresh();
    ASSERT_TRUE(held->waitFor(1));
    // Both lists have to be back at Initial before the held answer is released; the check at the
    // end then shows that the late page does not fill the list again.
    runTask(auth->logout());
    EXPECT_TRUE(std::holds_alternative<Initial>(works->state()));
    EXPECT_TRUE(std::holds_alternative<Initial>(drafts->state()));
    // A keyword left behind would narrow the next account's list by a search that it never made.
    EXPECT_TRUE(works->keyword().isEmpty());
    held->releaseAll(FakeResponse::json(200, page({work("old", "W")})));
    runTask(std::move(late));
    EXPECT_TRUE(std::holds_alternative<Initial>(works->state()));
}

} // namespace
