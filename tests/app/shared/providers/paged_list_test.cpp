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

    explicit HeldList(PagedListRules rules) : PagedList(Loading{}, rules) {}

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

std::unique_ptr<HeldList> shownList(PagedListRules rules)
{
    auto list = std::make_unique<HeldList>(rules);
    auto first = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->answer(0, {1, 2}, QStringLiteral("c1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.done(); }, 5000));
    return list;
}

struct StaleCase {
    const char* name;
    PagedListRules rules;
    // After a next page was asked for, a first page is asked for and the
    // next page answers before it.
    State whileFirstPageIsOnItsWay;
};

class PagedListStaleRule : public ::testing::TestWithParam<StaleCase> {};

TEST_P(PagedListStaleRule, NextPageAgainstAFirstPage)
{
    const StaleCase& c = GetParam();
    auto list = shownList(c.rules);
    auto more = startTask(list->next());
    ASSERT_EQ(list->reads.size(), 2u);
    EXPECT_EQ(list->reads.at(1)->cursor, QStringLiteral("c1"));
    auto again = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->answer(1, {3}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return more.done(); }, 5000));
    EXPECT_EQ(list->state(), c.whileFirstPageIsOnItsWay);

    // Once a first page has landed, a next page asked for before is dropped
    // under every rule.
    list->answer(2, {7}, QStringLiteral("c7"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.done(); }, 5000));
    EXPECT_EQ(again.value(), FirstPageAnswer::shown);
    auto late = startTask(list->next());
    auto landed = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->answer(4, {9}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return landed.done(); }, 5000));
    list->answer(3, {8}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return late.done(); }, 5000));
    EXPECT_EQ(list->state(), State(Shown{{9}, false, std::nullopt, false}));

    // Dropped answers: a first page and a next page asked for before.
    auto first = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->drop();
    list->answer(5, {10}, QStringLiteral("c10"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.done(); }, 5000));
    EXPECT_EQ(first.value(), FirstPageAnswer::dropped);
    EXPECT_EQ(std::get<Shown>(list->state()).rows, QList<int>{9});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PagedListStaleRule,
    ::testing::Values(
        StaleCase{"FirstPageLanded", {StalePageRule::firstPageLanded, false}, Shown{{1, 2, 3}, false, std::nullopt, false}},
        StaleCase{"FirstPageAsked", {StalePageRule::firstPageAsked, false}, Shown{{1, 2}, true, QStringLiteral("c1"), true}},
        StaleCase{"FirstPageAskedEndsLoadingMore", {StalePageRule::firstPageAsked, true},
                  Shown{{1, 2}, true, QStringLiteral("c1"), false}}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

TEST(PagedList, AFailedRefreshEndsTheLoadingMoreItDropped)
{
    auto list = shownList({StalePageRule::firstPageAsked, false});
    auto more = startTask(list->next());
    auto refresh = startTask(list->first(FirstPageLoading::none, FirstPageError::keep));
    list->answer(1, {3}, QStringLiteral("c3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return more.done(); }, 5000));
    list->fail(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.done(); }, 5000));
    EXPECT_EQ(list->state(), State(Shown{{1, 2}, true, QStringLiteral("c1"), false}));

    auto again = startTask(list->next());
    ASSERT_EQ(list->reads.size(), 4u);
    EXPECT_EQ(list->reads.at(3)->cursor, QStringLiteral("c1"));
    list->answer(3, {3}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.done(); }, 5000));
    EXPECT_EQ(list->state(), State(Shown{{1, 2, 3}, false, std::nullopt, false}));
}

TEST(PagedList, FirstPagesNewestWinsAndFailuresShowAsAsked)
{
    auto list = shownList({});
    // An older first page is dropped; it still reports that it succeeded.
    auto older = startTask(list->first(FirstPageLoading::always, FirstPageError::show));
    EXPECT_TRUE(std::holds_alternative<Loading>(list->state()));
    auto newer = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->answer(2, {5}, std::nullopt);
    list->answer(1, {4}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return older.done() && newer.done(); }, 5000));
    EXPECT_EQ(older.value(), FirstPageAnswer::dropped);
    EXPECT_EQ(std::get<Shown>(list->state()).rows, QList<int>{5});

    // A failure keeps a shown list unless the error is to show.
    int read = 3;
    for (const auto onError : {FirstPageError::keep, FirstPageError::unlessLoaded}) {
        auto failed = startTask(list->first(FirstPageLoading::unlessLoaded, onError));
        EXPECT_TRUE(std::holds_alternative<Shown>(list->state()));
        list->fail(read++);
        ASSERT_TRUE(QTest::qWaitFor([&] { return failed.done(); }, 5000));
        EXPECT_EQ(failed.value(), FirstPageAnswer::failed);
        EXPECT_EQ(std::get<Shown>(list->state()).rows, QList<int>{5});
    }
    auto failed = startTask(list->first(FirstPageLoading::none, FirstPageError::show));
    list->fail(read++);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.done(); }, 5000));
    EXPECT_EQ(list->state(), State(Failed{QStringLiteral("down")}));

    // Without a list, a next page is not asked for; a failed next page only
    // ends "loading more".
    runTask(list->next());
    EXPECT_EQ(list->reads.size(), size_t(read));
    auto shown = startTask(list->first(FirstPageLoading::unlessLoaded, FirstPageError::unlessLoaded));
    EXPECT_TRUE(std::holds_alternative<Loading>(list->state()));
    list->answer(read++, {1}, QStringLiteral("c"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.done(); }, 5000));
    auto more = startTask(list->next());
    list->fail(read++);
    ASSERT_TRUE(QTest::qWaitFor([&] { return more.done(); }, 5000));
    EXPECT_EQ(list->state(), State(Shown{{1}, true, QStringLiteral("c"), false}));
}

} // namespace
