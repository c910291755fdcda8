#include "shared/widgets/paginator.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;

namespace {
struct ViewCase {
    const char* label;
    bool loading;
    bool empty;
    std::optional<QString> error;
    bool withRefresh;
    QString expected;
    bool retryButton;
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.label; }
class PaginatorView : public ::testing::TestWithParam<ViewCase> {};
} // namespace

TEST_P(PaginatorView, ShowsWhatTheStateCallsFor)
{
    const ViewCase& c = GetParam();
    Paginator paginator(new QListWidget);
    if (c.withRefresh)
        paginator.setOnRefresh([]() -> QCoro::Task<> { co_return; });
    paginator.setLoading(c.loading);
    paginator.setEmpty(c.empty);
    paginator.setError(c.error);
    EXPECT_EQ(paginator.showing(), c.expected);
    if (c.expected == QLatin1String("error")) {
        auto* indicator = qobject_cast<DefaultErrorIndicator*>(paginator.currentView());
        ASSERT_NE(indicator, nullptr);
        EXPECT_EQ(indicator->message(), *c.error);
        EXPECT_EQ(indicator->findChild<QPushButton*>() != nullptr, c.retryButton);
    }
    if (c.expected == QLatin1String("empty")) {
        auto* indicator = qobject_cast<DefaultEmptyIndicator*>(paginator.currentView());
        ASSERT_NE(indicator, nullptr);
        EXPECT_EQ(indicator->message(), QStringLiteral("暂无数据"));
        EXPECT_EQ(indicator->findChild<QPushButton*>(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, PaginatorView,
    ::testing::Values(ViewCase{"first_load", true, true, std::nullopt, true, "loading", false},
                      ViewCase{"loading_with_items", true, false, std::nullopt, true, "list", false},
                      ViewCase{"error_with_items", false, false, QStringLiteral("网络错误"), true, "list", false},
                      ViewCase{"error_empty_retry", false, true, QStringLiteral("网络错误"), true, "error", true},
                      ViewCase{"error_empty_no_refresh", false, true, QStringLiteral("网络错误"), false, "error", false},
                      ViewCase{"empty", false, true, std::nullopt, false, "empty", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Paginator, LoadMoreRunsOncePerApproachAndClearsOnFailure)
{
    Paginator paginator(new QListWidget);
    paginator.setLoadMoreThreshold(100);
    int calls = 0;
    bool fail = true;
    paginator.setOnLoadMore([&]() -> QCoro::Task<> {
        ++calls;
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        if (fail)
            throw std::runtime_error("page failed");
    });
    paginator.onScrollUpdate(850, 1000);
    paginator.onScrollUpdate(900, 1000);
    paginator.onScrollUpdate(1000, 1000);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(paginator.isLoadingMore());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paginator.isLoadingMore(); }, 10000));
    // Far from the end: nothing; near it again: the next try.
    paginator.onScrollUpdate(100, 1000);
    EXPECT_EQ(calls, 1);
    fail = false;
    paginator.onScrollUpdate(950, 1000);
    EXPECT_EQ(calls, 2);
    // The action reads this test's locals: it must end before they go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paginator.isLoadingMore(); }, 10000));
}

TEST(Paginator, ScrollingTheChildAsksForMore)
{
    auto* list = new QListWidget;
    for (int i = 0; i < 200; ++i)
        list->addItem(QStringLiteral("row %1").arg(i));
    Paginator paginator(list);
    paginator.resize(300, 300);
    paginator.show();
    int calls = 0;
    paginator.setOnLoadMore([&]() -> QCoro::Task<> {
        ++calls;
        co_return;
    });
    list->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_GE(calls, 1);
}

TEST(PaginatorFooter, ShowsLoadingNothingOrNoMore)
{
    PaginatorFooter loading(true, true);
    EXPECT_EQ(loading.showing(), QStringLiteral("loading"));
    PaginatorFooter more(false, true);
    EXPECT_EQ(more.showing(), QStringLiteral("none"));
    PaginatorFooter end(false, false);
    EXPECT_EQ(end.showing(), QStringLiteral("noMore"));
    auto* noMore = end.findChild<DefaultNoMoreIndicator*>();
    ASSERT_NE(noMore, nullptr);
    EXPECT_EQ(noMore->text(), QStringLiteral("没有更多了"));
}
