// The packages, consumption and order record pages over the fake backend:
// requests, rows, states, reopening, and overlapping refresh and next page.

#include "account_frame.h"

#include "features/device/widgets/elided_label.h"
#include "features/profile/pages/dubbing_consumption_page.h"
#include "features/profile/pages/order_record_page.h"
#include "features/profile/pages/user_dubbing_package_page.h"
#include "features/profile/providers/dubbing_consumption_provider.h"
#include "features/profile/providers/order_record_provider.h"
#include "features/profile/providers/profile_provider.h"
#include "features/profile/providers/user_dubbing_package_provider.h"
#include "shared/widgets/paginator.h"

#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kPackages = QStringLiteral("/api/v1/dubbing-packages");
const QString kConsumptions = QStringLiteral("/api/v1/dubbing-packages/consumptions");
const QString kOrders = QStringLiteral("/api/v1/orders");
const QString kProfile = QStringLiteral("/api/v1/users/profile");

// Wraps rows in the cursor pagination the lists expect. By default next_cursor is JSON null, which
// marks the last page; a string such as "more" announces another one. page_size stays 20 however
// many rows are given.
QJsonObject page(const QJsonArray& data, const QJsonValue& next = QJsonValue::Null)
{
    return {{"data", data}, {"pagination", QJsonObject{{"type", "cursor"}, {"page_size", 20}, {"next_cursor", next}}}};
}

// Row i gets the id "c" + i and a deducted_count of i, so the number on screen tells which row it
// is. consumptions(21, 3) gives 21, 22 and 23, a second page that follows on from twenty rows.
QJsonArray consumptions(int from, int count)
{
    QJsonArray rows;
    for (int i = from; i < from + count; ++i)
        rows.append(QJsonObject{{"id", QStringLiteral("c%1").arg(i)}, {"work_id", "w"}, {"source_type", "export"},
                                {"deducted_count", i}, {"created_at", "2025-03-07T01:05:00Z"}});
    return rows;
}

// Fees are in hundredths of the displayed unit. The payment time is a day, an hour and a minute
// after the creation time, so the text on screen shows which of the two was used. The trade number
// is "T" + id.
QJsonObject order(const QString& id, const QString& type, int fee, const QString& payMethod, const QJsonArray& items)
{
    return {{"id", id}, {"trade_no", "T" + id}, {"order_type", type}, {"order_status", "paid"}, {"total_fee", fee},
            {"pay_method", payMethod}, {"created_at", "2025-03-07T01:05:00Z"}, {"payment_at", "2025-03-08T02:06:00Z"},
            {"items", items}};
}

QJsonObject item(const QString& name) { return {{"id", "i-" + name}, {"product_name", name}}; }

// Returns an empty string when there is no footer at all, which differs from a footer that is
// there but reports "none".
QString footerShowing(QWidget* root)
{
    auto* footer = root->findChild<PaginatorFooter*>(QStringLiteral("listFooter"));
    return footer ? footer->showing() : QString();
}

// Collects the texts in the order of the child widgets, which the tests compare with the order of
// the rows. Widgets hidden somewhere below root are left out; isVisibleTo() does not ask whether
// root itself is on screen. T needs a text() method.
template<typename T>
QStringList texts(QWidget* root, const QString& objectName)
{
    QStringList out;
    for (T* w : root->findChildren<T*>(objectName)) {
        if (w->isVisibleTo(root))
            out << w->text();
    }
    return out;
}

} // namespace

TEST(UserDubbingPackagePage, HeaderCardsAndTheEndOfTheList)
{
    AccountFrame f;
    f.signIn();
    // The profile answer waits: the header reads 0条 meanwhile.
    auto heldProfile = f.ctx.backend.hold("GET", kProfile);
    // Read after the hold is in place, so a profile request that this starts stays unanswered
    // until the test releases it.
    f.container().read(profileProvider);
    f.ctx.backend.onJson("GET", kPackages, 200,
                         QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "a"}, {"price", 0}, {"total_count", 10},
                                                                     {"remain_count", 4}},
                                                         QJsonObject{{"id", "b"}, {"price", 9800}, {"total_count", 100},
                                                                     {"remain_count", 80}, {"status", "expired"},
                                                                     {"expire_at", "2025-03-07T01:05:00Z"}},
                                                         QJsonObject{{"id", "c"}, {"price", 1}, {"total_count", 1},
                                                                     {"status", "frozen"}, {"expire_at", "soon"}}}}});
    auto* p = f.open<UserDubbingPackagePage>(QStringLiteral("myPackage"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts<QLabel>(p, "packageName").size() == 3; }, 5000));
    EXPECT_EQ(p->findChild<QLabel*>("remainTotal")->text(), "0条");
    // A price of 0 makes the package a gift ("赠送"), and any of the higher prices here, even 1,
    // makes it a purchased one ("购买"). The number is total_count, not what remains.
    EXPECT_EQ(texts<QLabel>(p, "packageName"), (QStringList{"赠送配音包10条", "购买配音包100条", "购买配音包1条"}));
    // Three ways for an expiry to arrive: missing leaves the prefix alone, a valid time is shown
    // in local time to the minute, and text that does not parse, "soon", is shown as received.
    EXPECT_EQ(texts<QLabel>(p, "packageExpiry"),
              (QStringList{"过期时间：", "过期时间：" + localMinute("2025-03-07T01:05:00Z"), "过期时间：soon"}));
    // A package without a status counts as being in use. A status the page has no text for,
    // "frozen", appears unchanged, so a new value from the server does not leave the badge blank.
    EXPECT_EQ(texts<QLabel>(p, "statusBadge"), (QStringList{"使用中", "已过期", "frozen"}));
    // The third package has no remain_count and reads as 0.
    EXPECT_EQ(texts<QLabel>(p, "packageRemain"), (QStringList{"余4条", "余80条", "余0条"}));
    // Only the active package's expiry is in the primary colour.
    const auto expiries = p->findChildren<QLabel*>("packageExpiry");
    EXPECT_EQ(expiries.at(0)->property("textRole").toString(), "primary");
    EXPECT_EQ(expiries.at(1)->property("textRole").toString(), "subdued");
    // No "pagination": the list ends after this page.
    EXPECT_EQ(footerShowing(p), "noMore");
    EXPECT_TRUE(p->findChild<QLabel*>("packageFootnote")->isVisible());

    // The header follows the profile on its own: it changes to 120 here although the package list
    // is not loaded again.
    heldProfile->releaseAll(FakeResponse::json(200, QJsonObject{{"open_id", "u"}, {"available_dubbings", 120}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return p->findChild<QLabel*>("remainTotal")->text() == "120条"; }, 5000));
    // The hold is taken away before new answers are set, otherwise the profile request of the
    // coming refresh would have no one to answer it.
    f.ctx.backend.clearRoutes();
    f.ctx.backend.onJson("GET", kProfile, 200, QJsonObject{{"open_id", "u"}, {"available_dubbings", 7}});

    // A refresh also reloads the profile.
    f.ctx.backend.onJson("GET", kPackages, 200, page(QJsonArray{QJsonObject{{"id", "z"}}}));
    p->findChild<Paginator*>("packagePaginator")->refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return p->findChild<QLabel*>("remainTotal")->text() == "7条"; }, 5000));
    // The entry "z" has nothing but an id: the missing price reads as 0 and makes it a gift, and
    // the missing total reads as 0 as well.
    EXPECT_EQ(texts<QLabel>(p, "packageName"), QStringList{"赠送配音包0条"});

    // A tap opens the package's consumption.
    ASSERT_TRUE(AccountFrame::click(p, "赠送配音包0条"));
    auto* consumption = f.waitTop<DubbingConsumptionPage>();
    ASSERT_NE(consumption, nullptr);
    // The id of the tapped package has to arrive at the new page, as it decides whose consumption
    // is requested.
    EXPECT_EQ(consumption->userPackageId(), "z");
}

TEST(UserDubbingPackagePage, ErrorHidesHeaderAndFootnoteAndReopeningReloads)
{
    AccountFrame f;
    f.signIn();
    // The answer is a 200, but its entry lacks the id, which is required. The other fields have
    // fallbacks, so one broken entry of this kind turns the whole page into an error.
    f.ctx.backend.onJson("GET", kPackages, 200, QJsonObject{{"data", QJsonArray{QJsonObject{{"price", 3}}}}});
    auto* p = f.open<UserDubbingPackagePage>(QStringLiteral("myPackage"));
    auto* paginator = p->findChild<Paginator*>("packagePaginator");
    ASSERT_TRUE(QTest::qWaitFor([&] { return paginator->showing() == "error"; }, 5000));
    EXPECT_FALSE(p->findChild<QWidget*>("packageHeader")->isVisible());
    EXPECT_FALSE(p->findChild<QLabel*>("packageFootnote")->isVisible());
    // The decoding failure's text is the message.
    EXPECT_TRUE(AccountFrame::labels(p).join('|').contains("id"));

    f.router().pop();
    f.ctx.backend.onJson("GET", kPackages, 200, page(QJsonArray{}));
    // Reopening has to cost exactly one request: none would mean the old state was shown again,
    // two that the load was started twice.
    const int before = f.ctx.backend.requestCount(kPackages);
    p = f.open<UserDubbingPackagePage>(QStringLiteral("myPackage"));
    paginator = p->findChild<Paginator*>("packagePaginator");
    // Checked right after opening, with no wait: the error of the first visit must not flash up
    // before the new load.
    EXPECT_EQ(paginator->showing(), "loading");
    ASSERT_TRUE(QTest::qWaitFor([&] { return paginator->showing() == "empty"; }, 5000));
    EXPECT_EQ(f.ctx.backend.requestCount(kPackages), before + 1);
    EXPECT_TRUE(AccountFrame::labels(p).contains("暂无数据"));
    // The footnote is hidden for an error but shown for an empty list, since an empty list is a
    // valid answer.
    EXPECT_TRUE(p->findChild<QLabel*>("packageFootnote")->isVisible());
}

TEST(DubbingConsumptionPage, RequestsRowsPagesAndReopening)
{
    AccountFrame f;
    f.signIn();
    // Without extra: the empty package id; "deducted_count" missing reads 0.
    f.ctx.backend.onJson("GET", kConsumptions, 200,
                         QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "x"}, {"work_id", "w"}, {"source_type", "s"},
                                                                     {"created_at", "yesterday"}}}}});
    auto* p = f.open<DubbingConsumptionPage>(QStringLiteral("dubbingConsumption"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts<QLabel>(p, "consumptionCount").isEmpty(); }, 5000));
    const QUrlQuery query = f.ctx.backend.requests(kConsumptions).last().query;
    // The full query is compared, including the order of its parts. An empty package id is still
    // sent as an empty parameter and not left out.
    EXPECT_EQ(query.toString(), QStringLiteral("page_size=20&user_package_id="));
    // The minus sign is put before whatever count there is, so a missing deducted_count reads
    // "-0条".
    EXPECT_EQ(texts<QLabel>(p, "consumptionCount"), QStringList{"-0条"});
    EXPECT_EQ(texts<QLabel>(p, "consumptionTime"), QStringList{"时间：yesterday"});
    f.router().pop();
    // Waits until the closed page's provider is gone. Opening again earlier could meet the old
    // state instead of a fresh first page.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.container().exists(dubbingConsumptionProvider); }, 5000));

    // Two pages in one card, the footer at its end.
    f.ctx.backend.onPaged("GET", kConsumptions, {consumptions(1, 20), consumptions(21, 3)});
    p = f.open<DubbingConsumptionPage>(QStringLiteral("dubbingConsumption"), RouteArgs{QStringLiteral("pkg-1"), {}, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts<QLabel>(p, "consumptionCount").size() == 20; }, 5000));
    EXPECT_EQ(f.ctx.backend.requests(kConsumptions).last().query.toString(), "page_size=20&user_package_id=pkg-1");
    // While a further page is known, the footer says nothing; the "noMore" text belongs to the end
    // of the list.
    EXPECT_EQ(footerShowing(p), "none");
    auto* list = p->findChild<QScrollArea*>("recordList");
    // The scroll range is 0 until the rows have been laid out. Setting the bar to its maximum at
    // that point would change nothing and so would not ask for the next page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->maximum() > 0; }, 2000));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts<QLabel>(p, "consumptionCount").size() == 23; }, 5000));
    // The first parameters are repeated and the cursor from the previous answer is added, so the
    // second page stays within the same package.
    EXPECT_EQ(f.ctx.backend.requests(kConsumptions).last().query.toString(),
              "page_size=20&user_package_id=pkg-1&next_cursor=page-1");
    // The rows of the second page are added to the existing card; a card per page would give two.
    EXPECT_EQ(p->findChildren<QFrame*>("consumptionCard").size(), 1);
    EXPECT_EQ(footerShowing(p), "noMore");
    EXPECT_EQ(texts<QLabel>(p, "consumptionCount").last(), "-23条");

    // Reopening for the same package starts again from the first page.
    f.router().pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.container().exists(dubbingConsumptionProvider); }, 5000));
    const int before = f.ctx.backend.requestCount(kConsumptions);
    p = f.open<DubbingConsumptionPage>(QStringLiteral("dubbingConsumption"), RouteArgs{QStringLiteral("pkg-1"), {}, {}});
    EXPECT_EQ(p->findChild<Paginator*>("consumptionPaginator")->showing(), "loading");
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts<QLabel>(p, "consumptionCount").size() == 20; }, 5000));
    // The index works because before is the number of requests so far: requests 0 to before - 1
    // came earlier, and the one at before is the first after reopening. A cursor there would mean
    // the old list was being continued.
    EXPECT_FALSE(f.ctx.backend.requests(kConsumptions).at(before).query.hasQueryItem("next_cursor"));
}

TEST(OrderRecordPage, RequestRowsAndIcons)
{
    AccountFrame f;
    f.signIn();
    QJsonObject unpaid = order("4", "purchase", 990, "", {});
    // JSON null and not a missing key. The creation time is changed as well, so that falling back
    // to it gives a text no other row has.
    unpaid.insert("payment_at", QJsonValue::Null);
    unpaid.insert("created_at", "2025-03-09T03:07:00Z");
    QJsonObject badTime = order("6", "purchase", 100, "alipay", {});
    // A payment time that is there but cannot be parsed, as opposed to the null above; the two
    // lead to different lines below.
    badTime.insert("payment_at", "not a time");
    f.ctx.backend.onJson(
        "GET", kOrders, 200,
        page(QJsonArray{order("1", "purchase", 9800, "wechat", {item("A"), item("B")}),
                        order("2", "refund", 9800, "alipay", {item("A")}), order("3", "purchase", 1, "apple_iap", {}),
                        unpaid, order("5", "purchase", 100, "wechat_virtual", {item("月卡")}), badTime,
                        order("7", "purchase", 100, "balance", {})}));
    auto* p = f.open<OrderRecordPage>(QStringLiteral("orderRecord"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->showing() == "list"; }, 5000));
    // Two status parameters with the same name ask for paid and completed orders together; the
    // first page carries no cursor.
    EXPECT_EQ(f.ctx.backend.requests(kOrders).last().query.toString(), "status=paid&status=completed&page_size=20");
    // Item names are joined with "、". A refund shows "退款" even though it has an item, and an order
    // without items gets the placeholder name.
    EXPECT_EQ(texts<QLabel>(p, "orderName"),
              (QStringList{"A、B", "退款", "未知商品", "未知商品", "月卡", "未知商品", "未知商品"}));
    // Fees are divided by 100: 9800 becomes 98, 100 becomes 1, 1 becomes 0.01 and 990 becomes
    // 9.90. Whole amounts drop the decimals, others keep two. The refund's fee is positive in the
    // data, and the page adds the minus.
    EXPECT_EQ(texts<QLabel>(p, "orderAmount"), (QStringList{"98元", "-98元", "0.01元", "9.90元", "1元", "1元", "1元"}));
    const QStringList details = texts<QLabel>(p, "orderDetails");
    EXPECT_EQ(details.at(0), "订单号：T1\n时间：" + localMinute("2025-03-08T02:06:00Z"));
    // Without a payment time: the creation time; a time that does not parse: nothing.
    EXPECT_EQ(details.at(3), "订单号：T4\n时间：" + localMinute("2025-03-09T03:07:00Z"));
    // The order has a valid creation time, but an unreadable payment time does not fall back to
    // it: the line ends after its prefix.
    EXPECT_EQ(details.at(5), "订单号：T6\n时间：");
    QStringList icons;
    // Just the file name of the path is compared. The refund has its own icon whatever the payment
    // method, "wechat_virtual" shares the one of "wechat", and both the empty method and "balance"
    // end at the wallet.
    for (QLabel* icon : p->findChildren<QLabel*>("orderIcon"))
        icons << icon->property("iconPath").toString().section('/', -1);
    EXPECT_EQ(icons, (QStringList{"weixin.svg", "refund.svg", "apple.svg", "wallet.svg", "weixin.svg", "alipay.svg",
                                  "wallet.svg"}));
    EXPECT_EQ(footerShowing(p), "noMore");

    // A failed pull keeps the list and says so.
    f.ctx.backend.onJson("GET", kOrders, 500, QJsonObject{});
    p->findChild<Paginator*>("orderPaginator")->refresh();
    EXPECT_TRUE(f.waitToast("刷新失败"));
    // A failed first load would give the error view; here rows are already on screen, so they stay
    // and the failure is left to the toast.
    EXPECT_EQ(p->showing(), "list");
}

// A long order name ends in an ellipsis; the whole name stays its text.
TEST(OrderRecordPage, ALongNameEndsInAnEllipsis)
{
    AccountFrame f;
    f.signIn();
    // Nine characters repeated six times, 54 in all, which is more than one row of the window can
    // hold.
    const QString longName = QStringLiteral("超长的配音套餐名称").repeated(6);
    f.ctx.backend.onJson("GET", kOrders, 200, page(QJsonArray{order("1", "purchase", 9800, "wechat", {item(longName)})}));
    auto* p = f.open<OrderRecordPage>(QStringLiteral("orderRecord"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->showing() == "list"; }, 5000));
    auto* name = p->findChild<ElidedLabel*>(QStringLiteral("orderName"));
    ASSERT_NE(name, nullptr);
    // Shortening depends on the width, so the test waits until the layout has given the label a
    // real one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->isVisible() && name->width() > 40; }, 5000));
    // text() keeps the full name, so code that reads the label is not affected by how much fits;
    // shownText() is what is painted.
    EXPECT_EQ(name->text(), longName);
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
}

TEST(OrderRecordPage, ErrorAndEmptyViews)
{
    AccountFrame f;
    f.signIn();
    // "pagination" is required here.
    f.ctx.backend.onJson("GET", kOrders, 200, QJsonObject{{"data", QJsonArray{}}});
    auto* p = f.open<OrderRecordPage>(QStringLiteral("orderRecord"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->showing() == "error"; }, 5000));
    EXPECT_TRUE(AccountFrame::labels(p).join('|').contains("pagination"));

    f.ctx.backend.onJson("GET", kOrders, 200, page(QJsonArray{}));
    // The retry button asks again from the error view; the answer was replaced first, so this load
    // reaches the empty view.
    ASSERT_TRUE(AccountFrame::click(p, "重试"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->showing() == "empty"; }, 5000));
    EXPECT_TRUE(AccountFrame::labels(p).contains("数据为空"));
    EXPECT_TRUE(AccountFrame::labels(p).contains("点击页面重新加载"));

    auto held = f.ctx.backend.hold("GET", kOrders);
    // The whole empty view acts as a button. The route is held beforehand, because with a quick
    // answer the loading state checked next could already be over.
    ASSERT_TRUE(AccountFrame::click(p, "orderEmptyView"));
    EXPECT_EQ(p->showing(), "loading");
    ASSERT_TRUE(held->waitFor(1));
    held->releaseAll(FakeResponse::json(200, page(QJsonArray{order("9", "purchase", 100, "balance", {})})));
    EXPECT_TRUE(QTest::qWaitFor([&] { return p->showing() == "list"; }, 5000));
}

// A next page that answers after a refresh has put a fresh first page on
// screen belongs to the old list: it is dropped.
template<typename Notifier>
void expectStaleNextPageDropped(AccountFrame& f, std::shared_ptr<Notifier> notifier, const QString& path,
                                const std::function<QJsonObject(const QString&)>& row)
{
    using Loaded = std::decay_t<decltype(std::get<2>(notifier->state()))>;
    // The callback supplies the smallest row its list can decode. The cursor "more" sets hasMore,
    // without which loadMore() would have nothing to ask for.
    f.ctx.backend.onJson("GET", path, 200, page(QJsonArray{row("old")}, "more"));
    runTask(notifier->load());
    // A reload started elsewhere (the profile's) may still be under way: wait for a settled first page.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Loaded is taken from position 2 of the state variant, so all three notifiers must keep
        // their loaded state there. get_if() gives null for the other states, and the wait goes
        // on.
        const auto* l = std::get_if<Loaded>(&notifier->state());
        return l && l->hasMore && !l->isLoadingMore;
    }, 5000)) << path.toStdString();
    auto held = f.ctx.backend.hold("GET", path);
    // The task is kept in a variable, not run to its end: its answer is held back, so waiting for
    // it here would block the test.
    auto more = notifier->loadMore();
    // Waiting for the first request before refreshing fixes the order: index 0 is the next page
    // and index 1 the refresh.
    ASSERT_TRUE(held->waitFor(1));
    auto refresh = notifier->refresh();
    ASSERT_TRUE(held->waitFor(2));
    const auto exchanges = held->exchanges();
    // The cursor tells the two requests apart. Checking it first makes sure that the answers below
    // go to the intended ones.
    ASSERT_TRUE(exchanges.at(0)->request().query.hasQueryItem("next_cursor"));
    ASSERT_FALSE(exchanges.at(1)->request().query.hasQueryItem("next_cursor"));
    exchanges.at(1)->respond(FakeResponse::json(200, page(QJsonArray{row("fresh")})));
    // An empty string stands for "not loaded or no rows", so the wait can compare ids without
    // caring which state the list is in.
    auto firstId = [&] {
        const auto* l = std::get_if<Loaded>(&notifier->state());
        return l && !l->items.isEmpty() ? l->items.first().id : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstId() == "fresh"; }, 5000)) << path.toStdString();
    // The late answer is a valid page, so nothing in its content gives a reason to reject it; the
    // notifier has to know that the list it was asked for has been replaced.
    exchanges.at(0)->respond(FakeResponse::json(200, page(QJsonArray{row("stale")})));
    runTask(std::move(more)); // the stale page has been received and let go
    // std::get() throws if the stale answer had moved the list to another state, so a broken state
    // also fails the test.
    const auto& loaded = std::get<Loaded>(notifier->state());
    ASSERT_EQ(loaded.items.size(), 1) << path.toStdString();
    EXPECT_EQ(loaded.items.first().id, "fresh");
    // The fresh page came with a null cursor, so nothing more is to be had. The abandoned load
    // must not leave isLoadingMore set either, as the list would then look busy for good.
    EXPECT_FALSE(loaded.hasMore);
    EXPECT_FALSE(loaded.isLoadingMore);
}

TEST(RecordLists, NextPageAnsweredAfterARefreshIsDropped)
{
    AccountFrame f;
    f.signIn();
    // A fatal assertion in the helper leaves the helper, not this test, so the other two lists are
    // still checked after a failure; the path in the messages says which one it was.
    expectStaleNextPageDropped(f, f.container().read(userDubbingPackageProvider), kPackages,
                               [](const QString& id) { return QJsonObject{{"id", id}}; });
    // This provider takes the package id as an argument, and the rows need more fields than a
    // package does to be decoded.
    expectStaleNextPageDropped(f, f.container().read(dubbingConsumptionProvider, QStringLiteral("p")), kConsumptions,
                               [](const QString& id) {
                                   return QJsonObject{{"id", id}, {"work_id", "w"}, {"source_type", "s"},
                                                      {"created_at", "2025-03-07T01:05:00Z"}};
                               });
    expectStaleNextPageDropped(f, f.container().read(orderRecordProvider), kOrders,
                               [](const QString& id) { return order(id, "purchase", 100, "wechat", {}); });
}
