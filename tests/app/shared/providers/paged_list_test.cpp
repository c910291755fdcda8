#include "qcoro_test_helpers.h"

#include "shared/providers/paged_list.h"
#include "utils/next_signal.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace vemora;
using namespace vemora::test;

namespace {

struct Loading {
    bool operator==(const Loading&) const = default;
};
struct Failed {
    QString message;
    bool operator==(const Failed&) const = default;
};
struct Shown {
    QList<int> rows;
    bool hasMore = false;
    std::optional<QString> nextCursor;
    bool isLoadingMore = false;
    bool operator==(const Shown&) const = default;
};
using State = std::variant<Loading, Failed, Shown>;

// A list whose reads wait until the test answers them, one by one.
class HeldList : public PagedList<State, Loading, Failed, Shown, &Shown::rows> {
public:
    struct Read {
        std::optional<QString> cursor;
        std::unique_ptr<QTimer> release = std::make_unique<QTimer>();
        std::optional<ApiResult<Page>> answer;
    };

    HeldList() : PagedList(Loading{}) {}

    QCoro::Task<FirstPageAnswer> first(FirstPageLoading loading, FirstPageError onError)
    {
        return readFirstPage(loading, onError);
    }
    QCoro::Task<> next() { return readNextPage(); }
    void drop() { dropAnswers(); }

    void answer(int read, QList<int> rows, std::optional<QString> cursor)
    {
        respond(read, ApiOk<Page>{Page{std::move(rows), std::move(cursor)}});
    }
    void fail(int read) { respond(read, ApiErr<Page>{ApiError(ApiErrorType::internalServer, QStringLiteral("down"))}); }

    std::vector<std::shared_ptr<Read>> reads;

protected:
    QCoro::Task<ApiResult<Page>> fetchPage(std::optional<QString> cursor) override
    {
        auto read = std::make_shared<Read>();
        read->cursor = cursor;
        read->release->setSingleShot(true);
        reads.push_back(read);
        co_await nextSignal(read->release.get(), &QTimer::timeout);
        co_return *read->answer;
    }

private:
    void respond(int read, ApiResult<Page> result)
    {
        reads.at(read)->answer = std::move(result);
        reads.at(read)->release->start(0);
    }
};

// A list showing {1, 2} with the cursor "c1" (read 0 answered).
std::unique_ptr<HeldList> shownList()
{
    auto list = std::make_unique<HeldList>();
    auto first = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->answer(0, {1, 2}, QStringLiteral("c1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.done(); }, 5000));
    return list;
}

template<typename Task>
void waitFor(const Task& task)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.done(); }, 5000));
}

TEST(PagedList, ANextPageContinuesTheListUntilAFirstPageLands)
{
    auto list = shownList();
    // A refresh on its way does not stop a next page: it still continues the
    // list on screen.
    auto more = startTask(list->next());
    ASSERT_EQ(list->reads.size(), 2u);
    EXPECT_EQ(list->reads.at(1)->cursor, QStringLiteral("c1"));
    auto refresh = startTask(list->first(FirstPageLoading::none, FirstPageError::keep));
    list->answer(1, {3}, QStringLiteral("c3"));
    waitFor(more);
    EXPECT_EQ(list->state(), State(Shown{{1, 2, 3}, true, QStringLiteral("c3"), false}));

    // Once a first page has landed, a next page asked for before is dropped;
    // it ends its own "loading more", but not that of a newer next page.
    list->answer(2, {7}, QStringLiteral("c7"));
    waitFor(refresh);
    auto old = startTask(list->next()); // read 3, cursor c7
    auto again = startTask(list->first(FirstPageLoading::none, FirstPageError::keep));
    list->answer(4, {9}, QStringLiteral("c9"));
    waitFor(again);
    auto newer = startTask(list->next()); // read 5, cursor c9
    list->answer(3, {8}, std::nullopt);
    waitFor(old);
    EXPECT_EQ(list->state(), State(Shown{{9}, true, QStringLiteral("c9"), true}));
    list->answer(5, {10}, std::nullopt);
    waitFor(newer);
    EXPECT_EQ(list->state(), State(Shown{{9, 10}, false, std::nullopt, false}));
}

TEST(PagedList, ANewQuestionDropsOlderAnswersAndAQuietReadTakesNothingAway)
{
    auto list = shownList();
    // A next page asked for before a load that keeps the list on screen is
    // dropped, and ends its "loading more".
    auto more = startTask(list->next());
    auto load = startTask(list->first(FirstPageLoading::unlessLoaded, FirstPageError::show));
    EXPECT_TRUE(std::holds_alternative<Shown>(list->state()));
    list->answer(1, {3}, std::nullopt);
    waitFor(more);
    EXPECT_EQ(list->state(), State(Shown{{1, 2}, true, QStringLiteral("c1"), false}));

    // A refresh of the same question fails first: the load still lands.
    auto refresh = startTask(list->first(FirstPageLoading::none, FirstPageError::keep));
    list->fail(3);
    waitFor(refresh);
    EXPECT_EQ(refresh.value(), FirstPageAnswer::failed);
    list->answer(2, {5}, std::nullopt);
    waitFor(load);
    EXPECT_EQ(load.value(), FirstPageAnswer::shown);
    EXPECT_EQ(list->state(), State(Shown{{5}, false, std::nullopt, false}));

    // Of two questions the later decides, whatever the order of the answers;
    // the older one's answer, success or failure, changes nothing.
    auto older = startTask(list->first(FirstPageLoading::always, FirstPageError::show));
    EXPECT_TRUE(std::holds_alternative<Loading>(list->state()));
    auto newer = startTask(list->first(FirstPageLoading::always, FirstPageError::show));
    list->answer(5, {6}, std::nullopt);
    waitFor(newer);
    list->answer(4, {4}, std::nullopt);
    waitFor(older);
    EXPECT_EQ(older.value(), FirstPageAnswer::dropped);
    EXPECT_EQ(std::get<Shown>(list->state()).rows, QList<int>{6});
    auto failing = startTask(list->first(FirstPageLoading::unlessLoaded, FirstPageError::show));
    auto last = startTask(list->first(FirstPageLoading::unlessLoaded, FirstPageError::show));
    list->answer(7, {7}, std::nullopt);
    waitFor(last);
    list->fail(6);
    waitFor(failing);
    EXPECT_EQ(std::get<Shown>(list->state()).rows, QList<int>{7});

    // Within one question the last answer to arrive decides; a failure that
    // arrives after a newer page was shown is not shown.
    auto first = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    auto second = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->answer(9, {9}, std::nullopt);
    waitFor(second);
    list->fail(8);
    waitFor(first);
    EXPECT_EQ(std::get<Shown>(list->state()).rows, QList<int>{9});

    // dropAnswers drops a first page and a next page asked for before.
    auto pending = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->drop();
    list->answer(10, {10}, QStringLiteral("c10"));
    waitFor(pending);
    EXPECT_EQ(pending.value(), FirstPageAnswer::dropped);
    EXPECT_EQ(std::get<Shown>(list->state()).rows, QList<int>{9});
}

TEST(PagedList, FailuresShowAsAsked)
{
    auto list = shownList();
    // A failure keeps a shown list unless the error is to show.
    int read = 1;
    for (const auto onError : {FirstPageError::keep, FirstPageError::unlessLoaded}) {
        auto failed = startTask(list->first(FirstPageLoading::unlessLoaded, onError));
        EXPECT_TRUE(std::holds_alternative<Shown>(list->state()));
        list->fail(read++);
        waitFor(failed);
        EXPECT_EQ(failed.value(), FirstPageAnswer::failed);
        EXPECT_EQ(std::get<Shown>(list->state()).rows, (QList<int>{1, 2}));
    }
    auto failed = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->fail(read++);
    waitFor(failed);
    EXPECT_EQ(list->state(), State(Failed{QStringLiteral("down")}));

    // Without a list, a next page is not asked for; a failed next page only
    // ends "loading more".
    runTask(list->next());
    EXPECT_EQ(list->reads.size(), size_t(read));
    auto shown = startTask(list->first(FirstPageLoading::unlessLoaded, FirstPageError::unlessLoaded));
    EXPECT_TRUE(std::holds_alternative<Loading>(list->state()));
    list->answer(read++, {1}, QStringLiteral("c"));
    waitFor(shown);
    auto more = startTask(list->next());
    list->fail(read++);
    waitFor(more);
    EXPECT_EQ(list->state(), State(Shown{{1}, true, QStringLiteral("c"), false}));
}

} // namespace
