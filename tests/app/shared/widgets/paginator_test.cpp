#include "shared/widgets/paginator.h"
#include "shared/widgets/pull_gesture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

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

namespace {

// A list of rows in a scroll area, as the pages build theirs: `rows` rows of
// 60 pixels.
QScrollArea* rowList(int rows)
{
    auto* area = new QScrollArea;
    setUpListScrollArea(area, QStringLiteral("rows"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < rows; ++i) {
        auto* row = new QLabel(QStringLiteral("row %1").arg(i));
        row->setFixedHeight(60);
        layout->addWidget(row);
    }
    layout->addStretch();
    area->setWidget(content);
    return area;
}

void addRows(QScrollArea* area, int rows)
{
    auto* layout = static_cast<QVBoxLayout*>(area->widget()->layout());
    for (int i = 0; i < rows; ++i) {
        auto* row = new QLabel(QStringLiteral("more %1").arg(i));
        row->setFixedHeight(60);
        layout->insertWidget(layout->count() - 1, row);
    }
}

// Presses on a view, moves in steps and lets go, as a hand does: the events
// go through the application, so a kinetic scroller sees them as well. While
// the scroller drags, each step waits for the frame on which it moves the list.
class Hand : public QObject {
public:
    explicit Hand(QWidget* view) : m_view(view) { view->installEventFilter(this); }

    void press(QPoint at)
    {
        m_at = at;
        send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    }
    void moveBy(int dy)
    {
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            m_at.ry() += dy / steps;
            const int frames = m_frames;
            send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
            if (QScroller::hasScroller(m_view) && QScroller::scroller(m_view)->state() == QScroller::Dragging)
                EXPECT_TRUE(QTest::qWaitFor([&] { return m_frames > frames; }, 2000));
        }
    }
    void letGo() { send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Scroll)
            ++m_frames;
        return QObject::eventFilter(watched, event);
    }

private:
    void send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        m_time += 20;
        QMouseEvent event(type, QPointF(m_at), m_view->mapToGlobal(QPointF(m_at)), button, buttons, Qt::NoModifier);
        event.setTimestamp(m_time);
        QApplication::sendEvent(m_view, &event);
    }

    QWidget* m_view;
    QPoint m_at;
    ulong m_time = 1000;
    int m_frames = 0;
};

// Runs what is due now (posted events, zero timers): a check that would ask
// has asked when it returns.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void wheel(QWidget* view, QPoint pixels, QPoint angle, Qt::ScrollPhase phase)
{
    QWheelEvent event(QPointF(20, 20), view->mapToGlobal(QPointF(20, 20)), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      phase, false);
    QApplication::sendEvent(view, &event);
}

// A paginator on a list of `rows` rows whose refresh waits until the test
// lets it end.
struct PullFixture {
    explicit PullFixture(int rows)
    {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        area = rowList(rows);
        paginator = std::make_unique<Paginator>(area);
        paginator->resize(360, 600);
        paginator->setOnRefresh([this]() -> QCoro::Task<> {
            ++refreshes;
            while (!finish)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        });
        paginator->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(paginator.get()));
    }
    ~PullFixture()
    {
        finish = true;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !paginator->isRefreshing(); }, 5000));
        QLocale::setDefault(QLocale::c());
    }

    QScrollArea* area = nullptr;
    std::unique_ptr<Paginator> paginator;
    int refreshes = 0;
    bool finish = false;
};

struct PullCase {
    const char* name;
    int rows;          // of the list (0: the empty view)
    bool scrolledDown; // the list is not at its top
    // Pulls, checking the header while pulled; returns after letting go.
    std::function<void(PullFixture&)> pull;
    bool refreshes;
};

void dragDown(PullFixture& f, int dy)
{
    QWidget* view = f.paginator->showing() == QLatin1String("list") ? f.area->viewport() : f.paginator->currentView();
    Hand hand(view);
    hand.press(QPoint(40, 40));
    hand.moveBy(dy);
    if (dy >= 2 * PullGesture::kArmDistance && f.area->verticalScrollBar()->value() == 0) {
        EXPECT_EQ(f.paginator->pullText(), QStringLiteral("松开开始刷新数据"));
        // The list goes down with the pull: the header shows above its first row.
        if (auto* first = f.area->widget()->findChild<QLabel*>(); first && f.paginator->showing() == "list") {
            const auto* header = f.paginator->findChild<QWidget*>(QStringLiteral("pullRefreshHeader"));
            EXPECT_GE(first->mapTo(f.paginator.get(), QPoint(0, 0)).y(), header->geometry().bottom());
        }
    } else if (dy < PullGesture::kArmDistance)
        EXPECT_NE(f.paginator->pullText(), QStringLiteral("松开开始刷新数据"));
    hand.letGo();
}

class PaginatorPull : public ::testing::TestWithParam<PullCase> {};

TEST_P(PaginatorPull, PullingDownAtTheTopRefreshes)
{
    const PullCase& c = GetParam();
    PullFixture f(c.rows);
    f.paginator->setEmpty(c.rows == 0);
    if (c.scrolledDown)
        f.area->verticalScrollBar()->setValue(300);
    c.pull(f);
    if (!c.refreshes) {
        QCoreApplication::processEvents();
        EXPECT_EQ(f.refreshes, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.paginator->pullText().isEmpty(); }, 2000));
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.refreshes == 1; }, 3000));
    EXPECT_EQ(f.paginator->pullText(), QStringLiteral("刷新中…"));
    f.finish = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.paginator->isRefreshing(); }, 3000));
    EXPECT_TRUE(f.paginator->pullText().isEmpty());
    // Back in place once let go.
    if (c.rows > 0) {
        const QWidget* first = f.area->widget()->findChild<QLabel*>();
        EXPECT_TRUE(QTest::qWaitFor([&] { return first->mapTo(f.paginator.get(), QPoint(0, 0)).y() == 0; }, 3000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, PaginatorPull,
    ::testing::Values(PullCase{"MouseDragOnAShortList", 3, false, [](PullFixture& f) { dragDown(f, 240); }, true},
                      PullCase{"MouseDragOnALongList", 40, false, [](PullFixture& f) { dragDown(f, 240); }, true},
                      PullCase{"MouseDragOnTheEmptyView", 0, false, [](PullFixture& f) { dragDown(f, 160); }, true},
                      PullCase{"ShortDrag", 40, false, [](PullFixture& f) { dragDown(f, 40); }, false},
                      PullCase{"DragBelowTheTop", 40, true, [](PullFixture& f) { dragDown(f, 240); }, false},
                      PullCase{"MouseWheel", 40, false,
                               [](PullFixture& f) {
                                   for (int i = 0; i < 2; ++i)
                                       wheel(f.area->viewport(), {}, {0, 120}, Qt::NoScrollPhase);
                                   EXPECT_EQ(f.paginator->pullText(), QStringLiteral("松开开始刷新数据"));
                               },
                               true},
                      PullCase{"Touchpad", 40, false,
                               [](PullFixture& f) {
                                   wheel(f.area->viewport(), {}, {}, Qt::ScrollBegin);
                                   wheel(f.area->viewport(), {0, 30}, {0, 30}, Qt::ScrollUpdate);
                                   EXPECT_EQ(f.paginator->pullText(), QStringLiteral("下拉刷新"));
                                   wheel(f.area->viewport(), {0, 40}, {0, 40}, Qt::ScrollUpdate);
                                   wheel(f.area->viewport(), {}, {}, Qt::ScrollEnd);
                               },
                               true},
                      PullCase{"TouchpadTurnedBack", 40, false,
                               [](PullFixture& f) {
                                   wheel(f.area->viewport(), {0, 70}, {0, 70}, Qt::ScrollUpdate);
                                   wheel(f.area->viewport(), {0, -50}, {0, -50}, Qt::ScrollUpdate);
                                   wheel(f.area->viewport(), {}, {}, Qt::ScrollEnd);
                               },
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Paginator, AListThatEndsInsideTheViewAsksForTheNextPage)
{
    auto* area = rowList(3);
    Paginator paginator(area);
    paginator.resize(360, 2000); // a tall window
    int asked = 0;
    int pagesLeft = 3;
    bool failing = false;
    paginator.setOnLoadMore([&]() -> QCoro::Task<> {
        ++asked;
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (failing || pagesLeft == 0)
            co_return;
        --pagesLeft;
        addRows(area, 4);
    });
    paginator.show();
    // The first page does not fill the view: the next pages are asked for
    // until the list reaches past the view or ends (3 x 4 rows still leave
    // it short; the fourth ask finds nothing more).
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 4 && !paginator.isLoadingMore(); }, 5000)) << asked;
    settle();
    EXPECT_EQ(asked, 4);

    // A failed page does not ask again by itself; a taller view does.
    pagesLeft = 1;
    failing = true;
    paginator.resize(360, 2400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 5 && !paginator.isLoadingMore(); }, 5000));
    failing = false;
    settle();
    EXPECT_EQ(asked, 5);
    // Pulling past the end (the wheel at the end of the list) tries again
    // once the pause after the failure has passed, and the page that comes
    // asks for the next.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (asked == 5)
                wheel(area->viewport(), {}, {0, -120}, Qt::NoScrollPhase);
            return asked == 7 && !paginator.isLoadingMore();
        },
        5000 + Paginator::kFirstRetryPauseMs))
        << asked;
    settle();
    EXPECT_EQ(asked, 7);

    // A list that fills the view asks for nothing until it is scrolled near its end.
    auto* longList = rowList(40);
    Paginator filled(longList);
    filled.resize(360, 600);
    int filledAsks = 0;
    filled.setOnLoadMore([&]() -> QCoro::Task<> {
        ++filledAsks;
        co_return;
    });
    filled.show();
    settle();
    EXPECT_EQ(filledAsks, 0);
}

// A page asked for by scrolling to the end that fails, or comes back empty,
// is asked for again only when the list comes to its end anew: not by the
// check for a list that ends inside the view, nor by the position going back
// to the end when the footer's spinner leaves.
class PaginatorBarrenPage : public ::testing::TestWithParam<bool> {};

TEST_P(PaginatorBarrenPage, IsAskedForOncePerApproach)
{
    const bool fails = GetParam();
    auto* area = rowList(40);
    auto* footer = new QLabel(QStringLiteral("loading"));
    footer->setFixedHeight(56);
    footer->hide();
    auto* layout = static_cast<QVBoxLayout*>(area->widget()->layout());
    layout->insertWidget(layout->count() - 1, footer);
    Paginator paginator(area);
    paginator.resize(360, 600);
    int calls = 0;
    paginator.setOnLoadMore([&]() -> QCoro::Task<> {
        ++calls;
        footer->show();
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        footer->hide();
        if (fails)
            throw std::runtime_error("page failed");
    });
    paginator.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&paginator));
    settle();
    ASSERT_EQ(calls, 0);

    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_EQ(calls, 1);
    // Scrolled on to the spinner while the page loads.
    settle();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paginator.isLoadingMore(); }, 5000));
    settle();
    EXPECT_EQ(calls, 1);

    // Away from the end and back: the next ask.
    bar->setValue(0);
    bar->setValue(bar->maximum());
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paginator.isLoadingMore(); }, 5000));
    settle();
    EXPECT_EQ(calls, 2);
}

INSTANTIATE_TEST_SUITE_P(Pages, PaginatorBarrenPage, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Failed" : "Empty"); });

// At an end whose page failed, gestures that do not move the list (wheel
// steps, drags held past the end) ask again only after a pause that grows
// with each failure; a drag held past the end is one ask however long it
// lasts. The paginator's clock moves only when the test moves it.
TEST(Paginator, AtAFailedEndGesturesAskAgainOnlyAfterAGrowingPause)
{
    auto* area = rowList(3);
    Paginator paginator(area);
    paginator.resize(360, 600);
    qint64 now = 0;
    paginator.setClock([&] { return now; });
    QList<qint64> asks; // when each ask started
    paginator.setOnLoadMore([&]() -> QCoro::Task<> {
        asks.append(now);
        throw std::runtime_error("page failed");
        co_return;
    });
    paginator.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&paginator));
    // The short list asked to be filled, once.
    settle();
    ASSERT_EQ(asks.size(), 1);

    const auto tick = [&] {
        wheel(area->viewport(), {}, {0, -120}, Qt::NoScrollPhase);
        settle();
    };
    const auto drag = [&] {
        Hand hand(area->viewport());
        hand.press(QPoint(40, 300));
        hand.moveBy(-160); // in steps, each past the end
        settle();
        hand.letGo();
        settle();
    };
    // Gestures at the end until the pause after the last failure is all but
    // over: nothing, however many; the next one once it is over asks.
    const qint64 pause = Paginator::kFirstRetryPauseMs;
    const QList<qint64> expected{0, pause, 3 * pause, 7 * pause};
    for (qsizetype n = 1; n < expected.size(); ++n) {
        for (const qint64 at : {expected[n - 1], expected[n] - 1}) {
            now = at;
            for (int i = 0; i < 12; ++i)
                tick();
            drag();
            ASSERT_EQ(asks.size(), n) << "at " << at;
        }
        now = expected[n];
        if (n == expected.size() - 1) {
            // Held past the end, long after any pause: one ask.
            Hand hand(area->viewport());
            hand.press(QPoint(40, 300));
            hand.moveBy(-80);
            settle();
            EXPECT_EQ(asks.size(), n + 1);
            now += 10 * Paginator::kLongestRetryPauseMs;
            hand.moveBy(-80);
            settle();
            hand.letGo();
            settle();
        } else {
            n % 2 ? drag() : tick();
        }
        ASSERT_EQ(asks.size(), n + 1) << "at " << now;
    }
    EXPECT_EQ(asks, expected);
    // The pause ran out while the drag was held: the next gesture asks.
    tick();
    EXPECT_EQ(asks.size(), expected.size() + 1);
}

} // namespace
