/*
 * Works the purchase page inside a real application window, as a user with a mouse, a keyboard or
 * assistive technology would. open() pushes the page through the router, keeps the result it will
 * close with and waits for the price list. The tests then click and read back the cards, the
 * benefit columns, the bottom bar, the toasts, the payment state and the backend's requests.
 * Cards, columns and bar show one shared selection, so a change made through one is checked in the
 * others. Store answers are queued before the pay button is clicked, because the purchase starts
 * with the click.
 */
#include "accessibility_walk.h"
#include "frame_fixture.h"
#include "payment_fixture.h"

#include "features/payment/pages/purchase_dubbing_package_page.h"
#include "features/payment/providers/payment_provider.h"
#include "features/payment/widgets/benefit_column.h"
#include "features/payment/widgets/package_card.h"
#include "features/profile/providers/profile_provider.h"
#include "shared/core/router/app_router.h"
#include "shared/services/ads_api_service.h"
#include "shared/services/ocean_engine_tracker.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"
#include "shared/widgets/theme_installer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

const QString kPricing = QStringLiteral("/api/v1/config/pricing/packages");
const QString kProfile = QStringLiteral("/api/v1/users/profile");
const QString kTrack = QStringLiteral("/api/v1/ads/track-event");

QJsonObject pkg(const char* id, qint64 iapPrice, qint64 chars, bool isDefault = false, const char* tag = "")
{
    // price is 200 fen below iap_price, so a test can tell which of the two was used: 9800 in the
    // store goes with 9600 here. With 100 uses and 30 days fixed, the packages differ only in what
    // the caller passes.
    return {{"id", id},     {"iap_product_id", QStringLiteral("store.") + id}, {"name", QStringLiteral("包") + id},
            {"price", iapPrice - 200}, {"iap_price", iapPrice}, {"count", 100}, {"chars_per_use", chars},
            {"valid_duration", 30}, {"valid_duration_unit", "day"}, {"is_default", isDefault}, {"tag", tag}};
}

// Waits for the page to close and stores its result. An empty outer optional means still open;
// once filled, the std::any inside may still be empty if the page closed without a value. Both
// parameters are taken by value, so they live in the coroutine and not in the caller that started
// it.
QCoro::Task<> capture(QCoro::Task<std::any> push, std::shared_ptr<std::optional<std::any>> out)
{
    std::any result = co_await std::move(push);
    out->emplace(std::move(result));
}

class PurchasePage : public PaymentFixture {
protected:
    PurchasePage()
    {
        // The theme is installed before the frame builds its first widgets.
        installTheme(AppTheme::lightTheme());
        m_frame.emplace(ctx, [](Container& c) { OceanEngineTracker::setAdsApi(c.read(adsApiServiceProvider)); });
        m_router = &m_frame->router();
        m_frame->attach();
        m_router->go(QStringLiteral("/home"));
        signIn();
        // Whether the gift is shown depends on the profile, so no test may open the page before it
        // has loaded.
        auto profile = ctx.container.read(profileProvider);
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<ProfileStateLoaded>(profile->state()); }, 10000));
    }
    ~PurchasePage() override
    {
        // Leaving the page first lets its push end, and the coroutine waiting on it run, while the
        // router and the window still exist.
        m_router->go(QStringLiteral("/home"));
        QCoreApplication::processEvents();
        // The window goes before the page's result and the backend context.
        m_frame.reset();
    }

    QWidget* window() { return &m_frame->window(); }
    QStringList& toasts() { return m_frame->toasts(); }

    // Opens the page and waits for its price list.
    PurchaseDubbingPackagePage* open()
    {
        // Each opening gets its own result, so a page opened earlier cannot make this one look
        // closed.
        m_closed = std::make_shared<std::optional<std::any>>();
        // A QCoro task runs as soon as it is called, up to its first real wait, so the page is
        // already on top of the router on the next line.
        m_capture.emplace(capture(m_router->push(QStringLiteral("purchasePackage")), m_closed));
        auto* page = qobject_cast<PurchaseDubbingPackagePage*>(m_router->topPage());
        EXPECT_NE(page, nullptr);
        if (page)
            EXPECT_TRUE(QTest::qWaitFor([&] { return !loading(page); }, 10000));
        return page;
    }
    bool loading(QWidget* page) const
    {
        auto* view = page->findChild<QWidget*>(QStringLiteral("purchaseLoading"));
        // A missing loading view counts as loaded, as does a hidden one.
        return view && view->isVisible();
    }
    QPushButton* payButton(QWidget* page) { return page->findChild<QPushButton*>(QStringLiteral("payButton")); }
    QString barText(QWidget* page, const char* name) { return page->findChild<QLabel*>(QLatin1String(name))->text(); }
    bool visible(QWidget* page, const char* name)
    {
        auto* w = page->findChild<QWidget*>(QLatin1String(name));
        return w && w->isVisible();
    }
    // What the page closed with, once it has closed.
    const std::optional<std::any>& closedWith() const { return *m_closed; }
    std::shared_ptr<PaymentNotifier> payment() { return ctx.container.read(paymentStateProvider); }
    QList<QJsonObject> purchaseEvents()
    {
        QList<QJsonObject> list;
        for (const RecordedRequest& r : ctx.backend.requests(kTrack)) {
            // The route takes other event types as well, so those are left out.
            if (r.json().value("event_type") == QLatin1String("purchase"))
                list.append(r.json());
        }
        return list;
    }

private:
    std::optional<FrameFixture> m_frame;
    AppRouter* m_router = nullptr;
    std::shared_ptr<std::optional<std::any>> m_closed = std::make_shared<std::optional<std::any>>();
    std::optional<QCoro::Task<>> m_capture;
};

TEST_F(PurchasePage, showsThePriceListAndFollowsTheSelection)
{
    // The list covers the edges: a has no characters per use, b and c both claim to be the
    // default, and c costs one fen less than b.
    ctx.backend.onJson("GET", kPricing, 200,
                       QJsonArray{pkg("a", 990, 0), pkg("b", 9800, 500, true, "推荐"), pkg("c", 9799, 300, true),
                                  pkg("d", 25800, 500), pkg("e", 61800, 1000)});
    auto* page = open();
    ASSERT_NE(page, nullptr);
    const QList<PackageCard*> cards = page->cards();
    ASSERT_EQ(cards.size(), 5);
    // The first of the defaults.
    EXPECT_TRUE(cards.at(1)->isChecked());
    EXPECT_EQ(barText(page, "barPrice"), "￥98");
    EXPECT_EQ(barText(page, "barValidity"), "30天");
    EXPECT_TRUE(page->showsGift());
    EXPECT_TRUE(visible(page, "giftBanner"));

    const QList<BenefitColumn*> columns = page->benefitColumns();
    ASSERT_EQ(columns.size(), 5);
    // The cells run from name through characters per use and gift to validity. A limit of 0
    // characters is shown as a dash, not as "0/条".
    EXPECT_EQ(columns.at(0)->cells(), (QStringList{"9.90元包", "-", "无", "30天"}));
    EXPECT_EQ(columns.at(1)->cells(), (QStringList{"98元包", "500/条", "送1个", "30天"}));
    // At 97.99 yuan there is no gift, while b at exactly 98 has one: the limit lies between 9799
    // and 9800 fen and includes the latter.
    EXPECT_EQ(columns.at(2)->cells().at(2), "无");
    EXPECT_EQ(page->benefitScroll()->height(), 160);

    // The click goes to the middle of cardRect(), the card's own area, because the widget is
    // taller than the card by the room for its tag.
    QTest::mouseClick(cards.at(3), Qt::LeftButton, {}, cards.at(3)->cardRect().center());
    EXPECT_TRUE(cards.at(3)->isChecked());
    EXPECT_FALSE(cards.at(1)->isChecked());
    // A click on a card also checks its column; further down a click on a column checks its card.
    EXPECT_TRUE(columns.at(3)->isChecked());
    EXPECT_EQ(barText(page, "barPrice"), "￥258");

    // From the far end of the table, a column is scrolled to its middle.
    QScrollBar* bar = page->benefitScroll()->horizontalScrollBar();
    // Starting at the far end makes sure that centring column c has to move the table, since the
    // wait below needs a change of value.
    bar->setValue(bar->maximum());
    QTest::mouseClick(columns.at(2), Qt::LeftButton);
    EXPECT_TRUE(cards.at(2)->isChecked());
    EXPECT_EQ(barText(page, "barPrice"), "￥97.99");
    // Once the scroll has settled, the column's centre is the table's centre
    // (within a scroll bar's width: the layout may still settle meanwhile).
    const int before = bar->value();
    // The click only starts the scroll, and the value changes later from the event loop. Waiting
    // for the first movement keeps the check of the centre from running before the scroll has
    // begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() != before; }, 5000));
    QWidget* viewport = page->benefitScroll()->viewport();
    auto centre = [&] {
        return columns.at(2)->mapTo(viewport, columns.at(2)->rect().center()).x();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(centre() - viewport->width() / 2) <= 10; }, 5000));
    EXPECT_LE(std::abs(centre() - viewport->width() / 2), 10) << centre() << " " << viewport->width();

    // The card is a focusable, named control.
    EXPECT_EQ(cards.at(1)->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(cards.at(1)->accessibleName().startsWith("推荐"));
}

TEST_F(PurchasePage, anAgencyUserSeesNoGift)
{
    // The fixture has already loaded an ordinary profile, so the new answer takes effect only
    // through the refresh, which must finish before the page opens.
    ctx.backend.onJson("GET", kProfile, 200, QJsonObject{{"open_id", "agency-1"}, {"is_agency", true}});
    ASSERT_TRUE(runTask(ctx.container.read(profileProvider)->refreshProfile()));
    auto* page = open();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->showsGift());
    EXPECT_FALSE(visible(page, "giftBanner"));
    // Without the gift row three rows remain: 120 px against 160 px for four, at 40 px each.
    EXPECT_EQ(page->benefitScroll()->height(), 120);
    EXPECT_EQ(page->benefitColumns().first()->cells().size(), 3);
}

TEST_F(PurchasePage, errorRetryAndEmptyList)
{
    // The backend's own message is shown, not a general one.
    ctx.backend.onResponse("GET", kPricing, FakeResponse::error(500, "internal_server_error", "价格表暂不可用"));
    auto* page = open();
    ASSERT_NE(page, nullptr);
    auto* error = page->findChild<DefaultErrorIndicator*>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "价格表暂不可用");
    EXPECT_FALSE(visible(page, "purchaseBottomBar"));

    // The new answer is in place before the retry is clicked, so the second request gets the empty
    // list.
    ctx.backend.onJson("GET", kPricing, 200, QJsonArray{});
    QPushButton* retry = nullptr;
    // The button is found by its text, so other buttons in the indicator do not matter.
    for (auto* b : error->findChildren<QPushButton*>())
        retry = b->text() == QStringLiteral("重试") ? b : retry;
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    // An empty list is a state of its own, neither an error nor a page with cards. With nothing to
    // buy, the bar with the pay button stays hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(page, "purchaseEmpty"); }, 10000));
    EXPECT_EQ(page->findChild<DefaultEmptyIndicator*>()->message(), "暂无数据");
    EXPECT_FALSE(visible(page, "purchaseBottomBar"));
    EXPECT_TRUE(page->cards().isEmpty());
}

// Paying: the button waits while the purchase runs; success refreshes the
// profile, reports the package bought and closes the page with true.
TEST_F(PurchasePage, aSuccessfulPurchaseClosesThePageWithTrue)
{
    auto* page = open();
    ASSERT_NE(page, nullptr);
    // Signing in has already read the profile, so the refresh after the payment shows only as a
    // rise above this count.
    const int profileReads = int(ctx.backend.requests(kProfile).size());
    // Silence keeps the purchase open, which gives the test time to look at the waiting button.
    // The transaction announced further down then completes it.
    store->queue(ScriptedStore::Kind::silence);
    QTest::mouseClick(payButton(page), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->requests.size() == 1; }, 10000));
    // While the purchase runs the button is disabled and a spinner takes the place of its text.
    EXPECT_FALSE(payButton(page)->isEnabled());
    EXPECT_TRUE(page->findChild<Spinner*>(QStringLiteral("paySpinner"))->isVisible());
    EXPECT_TRUE(payButton(page)->text().isEmpty());

    // The user picks another package while the store dialog is open.
    const DubbingPackageConfig bought = page->cards().at(1)->package();
    QTest::mouseClick(page->cards().at(0), Qt::LeftButton, {}, page->cards().at(0)->cardRect().center());
    // The token of the store's first request marks the transaction as belonging to this purchase;
    // with another order's id the page would go on waiting.
    store->announce(store->addUnfinished(bought.iapProductId, store->requests.first().accountToken));

    // First the page has to close, then it must have closed with a value; only after both checks
    // can the cast to bool be made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closedWith().has_value(); }, 10000));
    ASSERT_TRUE(closedWith()->has_value());
    EXPECT_TRUE(std::any_cast<bool>(*closedWith()));
    // The page resets the payment state as it closes, so the next purchase is not refused because
    // of the old success.
    EXPECT_TRUE(std::holds_alternative<PaymentIdle>(payment()->state()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ctx.backend.requests(kProfile).size() > profileReads; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !purchaseEvents().isEmpty(); }, 10000));
    // The amount is the package's price, not its iapPrice, and belongs to the package chosen when
    // the button was clicked, although another card has been selected since.
    EXPECT_EQ(purchaseEvents().first(), (QJsonObject{{"event_type", "purchase"}, {"amount", bought.price}}));
    EXPECT_EQ(orderStatus(store->requests.first().accountToken), "paid");
}

TEST_F(PurchasePage, failureAndCancelToastAndLetThePayButtonWorkAgain)
{
    auto* page = open();
    ASSERT_NE(page, nullptr);
    store->queue(ScriptedStore::Kind::cancelled);
    QTest::mouseClick(payButton(page), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts().contains("已取消支付"); }, 10000));
    // After the toast the page returns the state to idle and the button to its text, ready for the
    // next click.
    EXPECT_TRUE(std::holds_alternative<PaymentIdle>(payment()->state()));
    EXPECT_TRUE(payButton(page)->isEnabled());
    EXPECT_EQ(payButton(page)->text(), "立即支付");

    store->queue(ScriptedStore::Kind::error, StoreError::Kind::networkError);
    QTest::mouseClick(payButton(page), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts().contains("网络错误，请检查网络连接"); }, 10000));
    EXPECT_TRUE(std::holds_alternative<PaymentIdle>(payment()->state()));
    // A failure keeps the page open with the default package still chosen, so the user can try
    // again without choosing anew.
    EXPECT_FALSE(closedWith().has_value());
    EXPECT_TRUE(page->cards().at(1)->isChecked());
}

// The grid's layout reaches a fixed point at every window size: a scroll bar
// that shows because of the grid's height must not change that height in a
// way that hides it again (a loop that kept a core busy at 414 px).
TEST_F(PurchasePage, theGridSettlesAtEveryHeightOfTheDefaultWidth)
{
    auto* page = open();
    ASSERT_NE(page, nullptr);
    QWidget* grid = page->findChild<QWidget*>(QStringLiteral("packageGrid"));
    ASSERT_NE(grid, nullptr);
    int passes = 0;
    // Counts the events that tell of a layout pass on the grid. Returning false passes each one
    // on, so watching does not alter the layout.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)
                ++*count;
            return false;
        }
    } counter(&passes);
    grid->installEventFilter(&counter);
    QStringList looping;
    // Steps through 86 heights, 560 to 900 px in fours. The scroll bar appears or not depending on
    // the height, so a loop may exist only in a narrow band that a single size would miss.
    for (int height = 560; height <= 900; height += 4) {
        window()->resize(414, height);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window()->height() == height; }, 5000));
        ASSERT_TRUE(waitForPostedEvents(2)); // the resize's own layout
        // The passes caused by the resize itself are over and are not held against the layout;
        // what is counted from here on is work that the layout gives itself.
        passes = 0;
        // A layout that undoes itself posts its next pass: a settled one posts none.
        ASSERT_TRUE(waitForPostedEvents(3));
        if (passes > 0)
            looping << QString::number(height);
    }
    EXPECT_TRUE(looping.isEmpty()) << "still laying out at heights " << looping.join(',').toStdString();
    // The cells fill the row: at 414 px three per row, 10 px apart.
    window()->resize(414, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window()->height() == 800; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(2));
    const QList<PackageCard*> cards = page->cards();
    ASSERT_GE(cards.size(), 3);
    // QRect::right() is the last pixel inside, one less than x plus width. A card at 0 that is 100
    // wide ends at 99, and with the next at 110 the sum is 110 - 99 - 1 = 10.
    EXPECT_EQ(cards.at(1)->x() - cards.at(0)->geometry().right() - 1, 10);
    // The card itself is a square, with the room for the tag added to its height.
    EXPECT_EQ(cards.at(0)->width(), cards.at(0)->height() - PackageCard::kTagOverhang);
    EXPECT_LE(cards.at(2)->geometry().right(), grid->width());
    grid->removeEventFilter(&counter);
}

// A purchase that succeeded while no page listened does not block the next one.
TEST_F(PurchasePage, anEndStateLeftFromBeforeIsClearedOnOpening)
{
    store->queue(ScriptedStore::Kind::silence);
    // Started on the notifier directly, with no page open to reset the state at the end.
    auto running = payment()->purchaseDubbingPackage(package());
    // The store's request has to exist before the next line can take the order id from it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->requests.size() == 1; }, 10000));
    store->announce(store->addUnfinished(package().iapProductId, store->requests.first().accountToken));
    EXPECT_TRUE(runTask(std::move(running)));
    ASSERT_TRUE(std::holds_alternative<PaymentSuccess>(payment()->state()));

    auto* page = open();
    ASSERT_NE(page, nullptr);
    // Opening the page clears the old success. Otherwise the click below would be refused, as a
    // finished purchase blocks a new one until reset.
    EXPECT_TRUE(std::holds_alternative<PaymentIdle>(payment()->state()));
    QTest::mouseClick(payButton(page), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closedWith().has_value(); }, 10000));
    // The second request shows that the click started a purchase of its own and that the page did
    // not close on the earlier success.
    EXPECT_EQ(store->requests.size(), 2);
}

} // namespace

// The cards and benefit columns follow their checked state, so assistive
// technology's toggle chooses a package as a click does; the keyboard reaches
// every control of the page by a name.
TEST_F(PurchasePage, cardsAreChosenByAssistiveTechnologyAndByTheKeyboard)
{
    ctx.backend.onJson("GET", kPricing, 200,
                       QJsonArray{pkg("a", 990, 0), pkg("b", 9800, 500, true, "推荐"), pkg("c", 9799, 300, true)});
    auto* page = open();
    ASSERT_NE(page, nullptr);
    const QList<PackageCard*> cards = page->cards();
    ASSERT_EQ(cards.size(), 3);
    ASSERT_TRUE(cards.at(1)->isChecked());

    QAccessibleInterface* third = QAccessible::queryAccessibleInterface(cards.at(2));
    // The toggle changes the checked state without any mouse event, so a page that listened only
    // for clicks would miss this choice.
    ASSERT_TRUE(test::runAction(third, QAccessibleActionInterface::toggleAction()));
    EXPECT_TRUE(cards.at(2)->isChecked());
    EXPECT_FALSE(cards.at(1)->isChecked());
    EXPECT_EQ(barText(page, "barPrice"), "￥97.99");
    // Toggling the chosen card leaves it chosen.
    ASSERT_TRUE(test::runAction(third, QAccessibleActionInterface::toggleAction()));
    // The cards behave like radio buttons: one stays chosen, and a second toggle must not leave
    // the page without a package to pay for.
    EXPECT_TRUE(cards.at(2)->isChecked());
    EXPECT_TRUE(page->benefitColumns().at(2)->isChecked());
    // A benefit column chooses its package the same way.
    QAccessibleInterface* column = QAccessible::queryAccessibleInterface(page->benefitColumns().at(1));
    ASSERT_TRUE(test::runAction(column, QAccessibleActionInterface::toggleAction()));
    EXPECT_TRUE(cards.at(1)->isChecked());
    EXPECT_EQ(barText(page, "barPrice"), "￥98");
    // The label column takes no clicks and is read as text, not as a button.
    QAccessibleInterface* labels =
        QAccessible::queryAccessibleInterface(page->findChild<BenefitColumn*>(QStringLiteral("benefitLabels")));
    ASSERT_NE(labels, nullptr);
    // The label column has the same class as the columns that can be chosen, so its role has to be
    // told apart explicitly. Its name reads all four row labels in order.
    EXPECT_EQ(labels->role(), QAccessible::StaticText);
    EXPECT_EQ(labels->text(QAccessible::Name), QStringLiteral("功能权限，单条字数，Lumbix，有效期"));
    // Either form will do: no action interface at all, or one that offers no actions.
    EXPECT_TRUE(!labels->actionInterface() || labels->actionInterface()->actionNames().isEmpty());

    // Key presses go to the focused widget of the active window, so the window is activated before
    // the card takes the focus.
    test::activate(window());
    cards.at(0)->setFocus();
    test::pressKey(Qt::Key_Return);
    // Return chooses the focused card, and the exclusive choice holds as it does for a click.
    EXPECT_TRUE(cards.at(0)->isChecked());
    EXPECT_FALSE(cards.at(1)->isChecked());
    QStringList names;
    for (QWidget* w : test::tabChain()) {
        // Tab must not lead out of the page into widgets of the window around or beneath it.
        EXPECT_TRUE(page->isAncestorOf(w)) << w->metaObject()->className();
        names << test::accessibleNameOf(w);
        EXPECT_FALSE(names.last().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_TRUE(names.contains(QStringLiteral("返回"))) << names.join(u',').toStdString();
    // The pay button may be named by an accessible name of its own or, when that is empty, by its
    // visible text.
    EXPECT_TRUE(names.contains(payButton(page)->accessibleName().isEmpty() ? payButton(page)->text()
                                                                            : payButton(page)->accessibleName()));
}
