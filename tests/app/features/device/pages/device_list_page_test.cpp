/*
 * Drives the device tab as a user would: signing in, adding a box by scanning, setting a remark,
 * unbinding and opening the manager. TabFrame opens the tab over a DeviceFrame and offers helpers
 * that create bindings on the backend and look up the rows shown for them. The tests press buttons
 * by their text or object name and wait for toasts, rows or pages, because the answers arrive on
 * the event loop. The connection tests also set faults on the simulated box or the radio before
 * the tap and check the link's final state.
 */
#include "device_fixture.h"

#include "features/device/pages/device_list_page.h"
#include "features/device/pages/scan_bind_page.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/widgets/device_row.h"
#include "features/device/widgets/elided_label.h"
#include "features/profile/providers/profile_provider.h"
#include "shared/core/router/app_router.h"
#include "features/device/pages/device_manage_page.h"
#include "shared/widgets/overlay_dialog.h"
#include "accessibility_walk.h"

#include <QLineEdit>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

// Kept as hex text: addBox decodes it into bytes for the box, while a binding stores the text
// itself.
const QByteArray kUuidA = "00112233445566778899AABBCCDDEEFF";

// The device tab of the shell, signed in.
struct TabFrame {
    DeviceFrame f;
    DeviceListPage* page = nullptr;

    // The limit is changed before the device tab opens, since the connection copies its timing
    // when it is created. `page` stays null if the route did not show the tab.
    explicit TabFrame(bool signIn = true, std::optional<std::chrono::milliseconds> manageLimit = {})
    {
        if (manageLimit)
            f.timing.manageLimit = *manageLimit;
        if (signIn)
            f.signIn();
        f.router().go(QStringLiteral("/device"));
        page = f.window()->findChild<DeviceListPage*>();
    }
    std::shared_ptr<DeviceBindingNotifier> bindings() { return f.container().read(deviceBindingProvider); }
    // Returns nothing because the ASSERT macros need a void function. A failure in here ends only
    // this helper, so the test goes on and fails at its next wait for rows.
    void bind(const QString& key, const QString& uuid, const QString& remark = {})
    {
        auto n = bindings();
        auto created = runTask(n->createBinding(key, QStringLiteral("Lumbix Sim Box"), uuid, "", 0x03E8, 0, 0x05D6));
        ASSERT_TRUE(created.has_value());
        // The remark takes a second request, as the create call has no argument for one.
        if (!remark.isEmpty())
            ASSERT_TRUE(runTask(n->updateRemark(created->id, remark)));
        // Ends with a finished refresh, so the list already holds the new binding and its remark
        // when the caller goes on.
        runTask(n->refresh());
    }
    // Rows without a binding id stand for no binding and are not counted. An index past the last
    // shown row gives null, which button() and click() accept as a root.
    DeviceRow* row(int index = 0)
    {
        const auto rows = page->findChildren<DeviceRow*>();
        QList<DeviceRow*> shown;
        for (auto* r : rows)
            if (r->isVisibleTo(page) && !r->property("bindingId").toString().isEmpty())
                shown << r;
        return index < shown.size() ? shown.at(index) : nullptr;
    }
    bool waitRows(int n)
    {
        return QTest::qWaitFor([&] {
            int count = 0;
            for (auto* r : page->findChildren<DeviceRow*>())
                count += r->isVisibleTo(page) && !r->property("bindingId").toString().isEmpty();
            // The list must be what the page is showing, otherwise waiting for 0 rows would
            // succeed at once on the signed-out view.
            return count == n && page->showing() == QLatin1String("list");
        }, 5000);
    }
    DeviceManagePage* manageAndWait(int row = 0)
    {
        // The click's result is not checked: with no such row nothing opens and the wait below
        // ends in null after 10 seconds.
        DeviceFrame::click(this->row(row), QStringLiteral("管理"));
        return f.waitTop<DeviceManagePage>(10000);
    }
};

} // namespace

TEST(DeviceListPage, SignedOutThenAnEmptyAccount)
{
    TabFrame t(false);
    ASSERT_NE(t.page, nullptr);
    EXPECT_EQ(t.page->showing(), QStringLiteral("signedOut"));
    EXPECT_TRUE(DeviceFrame::labels(t.page).contains(QStringLiteral("登录后可管理和绑定设备")));
    // The page is already open and must change to the list by itself, with no navigation.
    t.f.signIn();
    ASSERT_TRUE(t.waitRows(0));
    EXPECT_TRUE(DeviceFrame::labels(t.page).contains(QStringLiteral("未绑定设备，去绑定")));
    EXPECT_NE(DeviceFrame::button(t.page, QStringLiteral("新增绑定")), nullptr);
}

// The recommendation follows the profile: hidden while it loads and for an agency user, shown to
// everybody else; its card opens the package purchase.
TEST(DeviceListPage, TheRecommendationShowsForALoadedProfileOfAUserWhoIsNoAgency)
{
    const QString kProfile = QStringLiteral("/api/v1/users/profile");
    // Heading and card must both be there, so a half-built recommendation counts as not shown.
    auto recommended = [](TabFrame& t) {
        return DeviceFrame::labels(t.page).contains(QStringLiteral("为你推荐"))
            && DeviceFrame::button(t.page, QStringLiteral("productCard")) != nullptr;
    };
    {
        TabFrame t(false);
        // Held before signing in, so the profile request stays unanswered for as long as the test
        // wants.
        auto held = t.f.ctx.backend.hold("GET", kProfile);
        t.f.signIn();
        ASSERT_TRUE(t.waitRows(0));
        // Proves that the request is under way; without it the check below could pass merely
        // because nothing had been asked yet.
        ASSERT_TRUE(held->waitFor(1));
        EXPECT_FALSE(recommended(t)); // not loaded yet
        held->releaseAll(FakeResponse::json(200, QJsonObject{{"open_id", "u1"}, {"is_agency", false}}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return recommended(t); }, 5000));
        EXPECT_TRUE(DeviceFrame::labels(t.page).contains(QStringLiteral("蓝牙U盘，手机一键发送")));
        ASSERT_TRUE(DeviceFrame::click(t.page, QStringLiteral("productCard")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return t.f.router().currentRouteName() == QStringLiteral("purchasePackage"); }, 5000));
    }
    {
        TabFrame t(false);
        t.f.ctx.backend.onJson("GET", kProfile, 200, QJsonObject{{"open_id", "agency-1"}, {"is_agency", true}});
        t.f.signIn();
        ASSERT_TRUE(t.waitRows(0));
        auto profile = t.f.container().read(profileProvider);
        // Waits for the loaded state first. An agency's missing recommendation looks the same as
        // one still loading, so checking earlier would prove nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<ProfileStateLoaded>(profile->state()); }, 5000));
        // Gives the page a turn of the event loop to react to the new state before its absence is
        // checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(recommended(t));
    }
    {
        TabFrame t(false);
        t.f.ctx.backend.onJson("GET", kProfile, 500, QJsonObject{{"error", QJsonObject{{"type", "api_error"}}}});
        t.f.signIn();
        ASSERT_TRUE(t.waitRows(0));
        auto profile = t.f.container().read(profileProvider);
        // The error state has to be reached first, for the same reason as in the agency case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<ProfileStateError>(profile->state()); }, 5000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(recommended(t)); // a profile that failed to load is not loaded either
    }
}

// A long device name ends in an ellipsis and leaves room for the actions.
TEST(DeviceListPage, ALongNameEndsInAnEllipsis)
{
    TabFrame t;
    // Sixteen characters repeated three times give 48, too wide for the row.
    const QString longName = QStringLiteral("客厅里那台很长很长名字的蓝牙音箱").repeated(3);
    t.bind("K1", "", longName);
    ASSERT_TRUE(t.waitRows(1));
    auto* name = t.row()->findChild<ElidedLabel*>(QStringLiteral("deviceName"));
    ASSERT_NE(name, nullptr);
    // The shortened text depends on the label's width, which is settled only once the layout has
    // run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->isVisible() && name->width() > 40; }, 5000));
    // The label keeps the full name as its text; only the drawn text is shortened.
    EXPECT_EQ(name->text(), longName);
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
    // The row must not grow beyond the page to make room for the name.
    EXPECT_LE(t.row()->width(), t.page->width());
}

// A keyboard user on the device tab stops only on named controls; the list's
// scroll area is no stop and reads as the list.
TEST(DeviceListPage, EveryStopOfTheTabChainIsNamed)
{
    TabFrame t;
    ASSERT_NE(t.page, nullptr);
    t.bind(QStringLiteral("k1"), QString::fromLatin1(kUuidA), QStringLiteral("门店"));
    ASSERT_TRUE(t.waitRows(1));
    // Keyboard focus works only in an active window, so the window is activated before the chain
    // is walked.
    test::activate(t.f.window());
    QWidget* manage = DeviceFrame::button(t.row(), QStringLiteral("管理"));
    ASSERT_NE(manage, nullptr);
    // Starts from a control inside a row, so the row's buttons are known to be on the page when
    // the chain is followed.
    manage->setFocus();
    for (QWidget* w : test::tabChain())
        EXPECT_FALSE(test::accessibleNameOf(w).isEmpty()) << w->metaObject()->className();
    auto* scroll = t.page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(test::accessibleNameOf(scroll), QStringLiteral("设备列表"));
}

TEST(DeviceListPage, AddsABoxThroughTheScanAndBindPage)
{
    TabFrame t;
    t.f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    ASSERT_TRUE(t.waitRows(0));
    ASSERT_TRUE(DeviceFrame::click(t.page, QStringLiteral("新增绑定")));
    auto* scan = t.f.waitTop<ScanBindPage>();
    ASSERT_NE(scan, nullptr);
    // The bind button appears only after the scan has found the box, hence the wait before the
    // click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return DeviceFrame::button(scan, QStringLiteral("绑定")) != nullptr; }, 5000));
    ASSERT_TRUE(DeviceFrame::click(scan, QStringLiteral("绑定")));
    ASSERT_TRUE(t.f.toasted(QStringLiteral("绑定成功"), 10000));
    ASSERT_TRUE(t.waitRows(1));
    EXPECT_TRUE(DeviceFrame::labels(t.row()).contains(QStringLiteral("Lumbix Sim Box")));
    // Binding must also end the adding state, or the page would still count the scan page as open.
    EXPECT_FALSE(t.page->isAdding());

    // Opened again, the bound box is listed as bound.
    ASSERT_TRUE(DeviceFrame::click(t.page, QStringLiteral("新增绑定")));
    scan = t.f.waitTop<ScanBindPage>();
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DeviceFrame::labels(scan).contains(QStringLiteral("已绑定")); }, 5000));
    ASSERT_TRUE(DeviceFrame::click(scan, QStringLiteral("backButton")));
    // Leaving without binding anything must end the adding state as well, and the list keeps its
    // one row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.page->isAdding(); }, 5000));
    EXPECT_TRUE(t.waitRows(1));
}

TEST(DeviceListPage, RemarkAndUnbind)
{
    TabFrame t;
    // Bound without a remark, so the row starts out with the device name and the remark field
    // starts empty.
    t.bind("K1", "");
    ASSERT_TRUE(t.waitRows(1));
    ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("备注")));
    auto* dialog = OverlayDialog::topmost(nullptr);
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("remarkField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("输入备注名称"));
    QTest::keyClicks(field, QStringLiteral("Study"));
    ASSERT_TRUE(DeviceFrame::click(dialog, QStringLiteral("确定")));
    ASSERT_TRUE(t.f.toasted(QStringLiteral("备注已保存")));
    // The row is looked up anew on each try, because a refresh may replace the row widgets and a
    // kept pointer could dangle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.row() && DeviceFrame::labels(t.row()).contains(QStringLiteral("Study")); }, 5000));

    ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("备注")));
    dialog = OverlayDialog::topmost(nullptr);
    field = dialog->findChild<QLineEdit*>(QStringLiteral("remarkField"));
    // Opened again, the dialog starts from the saved remark, so an edit continues from it.
    EXPECT_EQ(field->text(), QStringLiteral("Study"));
    // The clear icon at the field's end empties it, as does clearing by hand.
    field->clear();
    // Confirming an empty field is a valid save that removes the remark, and it has its own toast.
    ASSERT_TRUE(DeviceFrame::click(dialog, QStringLiteral("确定")));
    ASSERT_TRUE(t.f.toasted(QStringLiteral("已清除备注")));

    // With the remark gone the row falls back to the device name, which the unbind question below
    // then quotes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.row() && DeviceFrame::labels(t.row()).contains(QStringLiteral("Lumbix Sim Box")); }, 5000));
    ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("解绑")));
    dialog = OverlayDialog::topmost(nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(DeviceFrame::labels(dialog).contains(QStringLiteral("确定解绑「Lumbix Sim Box」？")));
    ASSERT_TRUE(DeviceFrame::click(dialog, QStringLiteral("confirmButton")));
    ASSERT_TRUE(t.f.toasted(QStringLiteral("已解绑")));
    EXPECT_TRUE(t.waitRows(0));
}

// Both ids are hex text; an empty one means that side knows none. `label` becomes part of the
// test's name.
struct UuidCase {
    const char* label;
    QByteArray bindingUuid;
    QByteArray boxUuid;
    bool accepted;
};

class ManageUuid : public ::testing::TestWithParam<UuidCase> {};

// The address matches in each case, so the outcome hangs on the uuids alone. They can refuse a box
// only when both sides have one and the two differ; if either is empty, the address is enough.
TEST_P(ManageUuid, AcceptsOnlyTheBoundBox)
{
    const UuidCase& c = GetParam();
    TabFrame t;
    t.f.addBox("id-a", "A1B2C3D4E5F6", c.boxUuid);
    t.bind("A1:B2:C3:D4:E5:F6", QString::fromLatin1(c.bindingUuid), QStringLiteral("书房"));
    ASSERT_TRUE(t.waitRows(1));
    ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("管理")));
    if (c.accepted) {
        auto* manager = t.f.waitTop<DeviceManagePage>(10000);
        ASSERT_NE(manager, nullptr);
        // The manager takes over the pid the binding was created with, 0x03E8.
        EXPECT_EQ(manager->pid(), 0x03E8);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isLoading(); }, 10000));
        EXPECT_EQ(manager->deviceName(), QStringLiteral("书房"));
        EXPECT_EQ(t.f.shared()->connectionState(), rcsp::UdiskConnectionState::ready);
        EXPECT_TRUE(t.page->isConnecting()); // until the manager closes
    } else {
        ASSERT_TRUE(t.f.toasted(QStringLiteral("连接失败，请确认设备已开机且未被其他手机连接"), 10000));
        // A refused box must not stay connected: the link is back to disconnected and the row can
        // be tapped again.
        EXPECT_EQ(t.f.shared()->connectionState(), rcsp::UdiskConnectionState::disconnected);
        EXPECT_FALSE(t.page->isConnecting());
    }
}

// The last argument turns each label into the case's name. The test library accepts only letters,
// digits and underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManageUuid,
    ::testing::Values(UuidCase{"binding_without_uuid", "", kUuidA, true},
                      UuidCase{"box_without_uuid", kUuidA, "", true},
                      UuidCase{"equal", kUuidA, kUuidA, true},
                      UuidCase{"different", "FFEEDDCCBBAA99887766554433221100", kUuidA, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceListPage, ABoxBoundUnderItsPlatformIdIsFound)
{
    TabFrame t;
    // With an empty address the box advertises none, so the binding's key can match only its
    // platform id.
    t.f.addBox("id-nomac", "", kUuidA);
    t.bind("id-nomac", QString::fromLatin1(kUuidA));
    ASSERT_TRUE(t.waitRows(1));
    auto* manager = t.manageAndWait();
    ASSERT_NE(manager, nullptr);
}

TEST(DeviceListPage, ASilentBoxRunsIntoTheLimitAndTheScanStops)
{
    // 200 ms is far below the 1500 ms the link allows for one step of the handshake, so the page's
    // limit strikes first.
    TabFrame t(true, std::chrono::milliseconds(200));
    auto* box = t.f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    // The box accepts the connection but leaves the handshake unanswered, so the attempt cannot
    // finish by itself within the limit.
    box->authFault = SimVoiceBox::AuthFault::silent;
    t.bind("A1:B2:C3:D4:E5:F6", "");
    ASSERT_TRUE(t.waitRows(1));
    ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("管理")));
    ASSERT_TRUE(t.f.toasted(QStringLiteral("正在连接...")));
    // A second tap while the first attempt runs gets a notice and must not start another attempt.
    ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("管理")));
    EXPECT_TRUE(t.f.toasted(QStringLiteral("正在连接中，请稍候")));
    ASSERT_TRUE(t.f.toasted(QStringLiteral("连接超时，请确认设备已开机且未被其他手机连接"), 10000));
    EXPECT_FALSE(t.page->isConnecting());
    EXPECT_FALSE(t.f.radio.isScanning());
    // The late end of the connection attempt leaves the link disconnected.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return t.f.shared()->connectionState() == rcsp::UdiskConnectionState::disconnected && !box->isConnected();
    }, 10000));
}

// "管理" tapped again right after the limit: the first attempt, abandoned
// while its connection was still coming up, ends later and must not cut the
// new one.
TEST(DeviceListPage, ARetryAfterTheLimitKeepsItsConnection)
{
    QStringList linkLog; // outlives the frame, whose link logs as it goes
    // The limit is one a loaded machine does not reach while the box answers;
    // the first attempt runs into it because its connection is held.
    TabFrame t(true, std::chrono::milliseconds(2000));
    auto* box = t.f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    // Applies to the next connect only, so the first attempt hangs while the retry goes through.
    t.f.radio.holdNextConnect();
    t.bind("A1:B2:C3:D4:E5:F6", "");
    ASSERT_TRUE(t.waitRows(1));
    // Connected before the first tap, so the log covers both attempts and can explain a failure.
    QObject::connect(t.f.shared(), &rcsp::JieliRcspService::logLine, [&](const QString& line) { linkLog << line; });
    ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("管理")));
    // Makes sure the first attempt is really stuck at connecting, and not still scanning, when the
    // limit runs out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.f.radio.isHoldingAConnect(); }, 5000));
    ASSERT_TRUE(t.f.toasted(QStringLiteral("连接超时，请确认设备已开机且未被其他手机连接"), 10000));

    t.f.toasts().clear();
    // The retry opens the manager while the first connect is still held, so the two attempts do
    // overlap.
    auto* manager = t.manageAndWait();
    ASSERT_NE(manager, nullptr);
    // The first attempt's connection comes up only now, late, and fails.
    t.f.radio.releaseHeldConnect();
    // This log line marks the end of the first attempt. Only after it do the checks below say
    // anything about whether the new connection survived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return linkLog.filter(QStringLiteral("连接失败")).size() >= 1; }, 10000))
        << linkLog.join("\n").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isLoading(); }, 10000));
    EXPECT_EQ(t.f.shared()->connectionState(), rcsp::UdiskConnectionState::ready) << linkLog.join("\n").toStdString();
    EXPECT_TRUE(box->isConnected());
    EXPECT_TRUE(box->isAuthenticated()); // the same link, not one made again
}

TEST(DeviceListPage, StorageThatNeverBecomesReady)
{
    TabFrame t;
    auto* box = t.f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    // Changed before the tap, so each query of this attempt gets the same records.
    box->config().sysInfoRecords = QByteArray::fromHex("0A02000000000000000102");
    t.bind("A1:B2:C3:D4:E5:F6", "");
    ASSERT_TRUE(t.waitRows(1));
    ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("管理")));
    ASSERT_TRUE(t.f.toasted(QStringLiteral("设备存储未就绪，请稍后重试"), 10000));
    // The page asks three times in total before it gives up, and then drops the link that had
    // already come up.
    EXPECT_EQ(box->receivedFrames(rcsp::RcspOpCode::getSysInfo).size(), 3);
    EXPECT_EQ(t.f.shared()->connectionState(), rcsp::UdiskConnectionState::disconnected);
}

TEST(DeviceListPage, BluetoothOffOrMissingIsAToast)
{
    const struct {
        BleRadioAdapterState state;
        const char* toast;
    } cases[] = {
        {BleRadioAdapterState::off, "请先打开蓝牙"},
        {BleRadioAdapterState::unavailable, "未检测到蓝牙适配器，请确认电脑带有蓝牙，或插入 USB 蓝牙适配器后重试"},
    };
    // A new frame for each case starts with no toasts and a scan count of zero, so one case cannot
    // satisfy the other's checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        TabFrame t;
        t.bind("A1:B2:C3:D4:E5:F6", "");
        t.f.radio.setAdapterState(c.state);
        ASSERT_TRUE(t.waitRows(1));
        ASSERT_TRUE(DeviceFrame::click(t.row(), QStringLiteral("管理")));
        EXPECT_TRUE(t.f.toasted(QString::fromUtf8(c.toast))) << t.f.toasts().join(" | ").toStdString();
        // The adapter is checked before any scan: the count stays at zero, not just the number of
        // scans still running.
        EXPECT_EQ(t.f.radio.scanStarts(), 0);
    }
}
