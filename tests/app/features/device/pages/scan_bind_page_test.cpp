/*
 * Opens the bind page through the router of a device frame with simulated boxes and acts on it as
 * a user would, clicking rows and buttons found by label or object name. pushBind starts the route
 * and hands back a shared holder that stays empty until the page closes. Scan results, timeouts
 * and link changes arrive asynchronously, so the tests wait for them with a limit while the event
 * loop runs, and make the plain checks afterwards.
 */
#include "device_fixture.h"

#include "features/device/models/scan_bind_result.h"
#include "features/device/pages/scan_bind_page.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/widgets/device_row.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QByteArray kUuidA = "00112233445566778899AABBCCDDEEFF";

// Two levels tell two things apart: the optional is empty while the page is open, and once it is
// filled, the std::any inside is empty if the page closed without a result.
struct Pushed {
    std::optional<std::any> result;
};

// The lambda takes everything as parameters and captures nothing, because a coroutine keeps its
// parameters but not the closure it was started from, and this closure dies with the statement.
// The returned task is not kept; the coroutine carries on and fills the holder when the push
// returns.
std::shared_ptr<Pushed> pushBind(AppRouter& router, QStringList bound)
{
    auto out = std::make_shared<Pushed>();
    RouteArgs args;
    args.extra = QVariantMap{{QStringLiteral("boundDeviceIds"), bound}};
    [](AppRouter* r, RouteArgs a, std::shared_ptr<Pushed> o) -> QCoro::Task<> {
        o->result = co_await r->push(QStringLiteral("deviceBind"), a);
    }(&router, args, out);
    return out;
}

// Rows appear as boxes are discovered, so this polls for up to 2 seconds and gives nullptr if no
// visible row carries the id.
DeviceRow* rowOf(QWidget* page, const QString& id)
{
    DeviceRow* found = nullptr;
    QTest::qWaitFor([&] {
        for (auto* row : page->findChildren<DeviceRow*>()) {
            if (row->property("deviceId").toString() == id && row->isVisibleTo(page))
                found = row;
        }
        return found != nullptr;
    }, 2000);
    return found;
}

} // namespace

TEST(ScanBindPage, TimeoutMessages)
{
    for (const char* text : {"Connection TIMEOUT", "operation timed out", "Timed Out", "认证超时"})
        EXPECT_TRUE(ScanBindPage::isTimeoutMessage(QString::fromUtf8(text))) << text;
    // The expected value is computed from the text: only the second one contains 超时 and must count
    // as a timeout even with words around it, while "time out" with a space must not.
    for (const char* text : {"", "连接失败: 认证失败或超时x", "time out", "refused"})
        EXPECT_EQ(ScanBindPage::isTimeoutMessage(QString::fromUtf8(text)), QString::fromUtf8(text).contains("超时"))
            << text;
}

TEST(ScanBindPage, ListsBoundBoxesByKeyAndBindsANewOne)
{
    DeviceFrame f;
    f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    f.addBox("id-b", "", "");
    f.addBox("id-c", "0A0B0C0D0E0F", "FFEEDDCCBBAA99887766554433221100");
    // The bound list mixes two kinds of key: id-a is matched by the colon form of A1B2C3D4E5F6,
    // and id-b, which has no address, by its plain id. id-c matches neither and stays bindable.
    auto pushed = pushBind(f.router(), {"A1:B2:C3:D4:E5:F6", "id-b"});
    auto* page = f.waitTop<ScanBindPage>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->devices().size() == 3; }, 5000));
    for (const char* id : {"id-a", "id-b"}) {
        auto* row = rowOf(page, id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_TRUE(DeviceFrame::labels(row).contains(QStringLiteral("已绑定"))) << id;
        EXPECT_EQ(DeviceFrame::button(row, QStringLiteral("绑定")), nullptr) << id;
    }
    // A box switched on late is listed as well, once.
    f.addBox("id-late", "", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->devices().size() == 4; }, 5000));
    EXPECT_NE(rowOf(page, "id-late"), nullptr);

    ASSERT_TRUE(DeviceFrame::click(rowOf(page, "id-c"), QStringLiteral("绑定")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pushed->result.has_value(); }, 10000));
    const auto* result = std::any_cast<ScanBindResult>(&*pushed->result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->deviceMac, "0A:0B:0C:0D:0E:0F");
    EXPECT_EQ(result->deviceUuid, "FFEEDDCCBBAA99887766554433221100");
    EXPECT_EQ(result->deviceName, "Lumbix Sim Box");
    EXPECT_EQ(result->vid, 0x05D6);
    EXPECT_GT(result->pid, 0);
    EXPECT_TRUE(f.toasted(QStringLiteral("正在连接...")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.boxes[2]->isConnected(); }, 5000));
}

TEST(ScanBindPage, ABoxWithoutTargetInformationGivesZerosAndEmptyTexts)
{
    DeviceFrame f;
    auto* box = f.addBox("id-a", "", kUuidA);
    // The box does not answer this request, so the numbers in the result fall back to zero and the
    // uuid is empty although the box has one. With no address either, the box id takes the place
    // of the address.
    box->silentOpCodes.insert(rcsp::RcspOpCode::getTargetInfo);
    auto pushed = pushBind(f.router(), {});
    auto* page = f.waitTop<ScanBindPage>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(page, "id-a") != nullptr; }, 5000));
    ASSERT_TRUE(DeviceFrame::click(rowOf(page, "id-a"), QStringLiteral("绑定")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pushed->result.has_value(); }, 10000));
    const auto* result = std::any_cast<ScanBindResult>(&*pushed->result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result, (ScanBindResult{"id-a", "Lumbix Sim Box", "", 0, 0, 0, ""}));
}

TEST(ScanBindPage, NothingFoundShowsTheRetryWhichStartsAgainEmpty)
{
    DeviceFrame f;
    auto pushed = pushBind(f.router(), {});
    auto* page = f.waitTop<ScanBindPage>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->hasScanFailed(); }, 15000));
    EXPECT_TRUE(DeviceFrame::labels(page).contains(QStringLiteral("长时间未发现设备，请点击重试")));
    EXPECT_TRUE(DeviceFrame::labels(page).contains(QStringLiteral("扫描失败")));
    EXPECT_FALSE(page->isScanning());

    // The box joins only after the first scan has failed. The checks right after the click do not
    // wait, so the retry has to clear the failure and the list as part of the click.
    f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("重新扫描")));
    EXPECT_FALSE(page->hasScanFailed());
    EXPECT_TRUE(page->devices().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->devices().size() == 1; }, 5000));
    // Once something is found the limit no longer applies.
    QTest::qWait(int(f.timing.scanFallback.count()) * 2);
    EXPECT_FALSE(page->hasScanFailed());
    EXPECT_TRUE(page->isScanning());
}

TEST(ScanBindPage, ClosingDuringABindReleasesTheOwnLinkWithoutAResult)
{
    DeviceFrame f;
    auto* box = f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    box->replyDelay = std::chrono::milliseconds(150);
    auto pushed = pushBind(f.router(), {});
    auto* page = f.waitTop<ScanBindPage>();
    ASSERT_NE(page, nullptr);
    // A QPointer turns null when its object is deleted, which lets the test see the release of the
    // link after the page is gone.
    QPointer<rcsp::JieliRcspService> link = page->link();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(page, "id-a") != nullptr; }, 5000));
    ASSERT_TRUE(DeviceFrame::click(rowOf(page, "id-a"), QStringLiteral("绑定")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->isConnected(); }, 5000));
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("backButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pushed->result.has_value(); }, 5000));
    EXPECT_FALSE(pushed->result->has_value());
    // The bind runs to its end, then the link is disconnected and released.
    EXPECT_TRUE(QTest::qWaitFor([&] { return link.isNull(); }, 10000));
    EXPECT_FALSE(box->isConnected());
    EXPECT_EQ(f.shared()->connectionState(), rcsp::UdiskConnectionState::disconnected);
}

// An adapter that is off gets the steps and the help link; a machine without
// any adapter is told so, without steps that cannot help.
TEST(ScanBindPage, BluetoothOffOrMissingShowsTheHintUntilTheAdapterIsOn)
{
    const QString steps = QStringLiteral("1.手机需要打开定位和蓝牙");
    const QString missing = QStringLiteral("未检测到蓝牙适配器");
    for (const BleRadioAdapterState state : {BleRadioAdapterState::off, BleRadioAdapterState::unavailable}) {
        SCOPED_TRACE(int(state));
        const bool none = state == BleRadioAdapterState::unavailable;
        DeviceFrame f;
        f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
        f.radio.setAdapterState(state);
        auto pushed = pushBind(f.router(), {});
        auto* page = f.waitTop<ScanBindPage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->isBluetoothOff(); }, 5000));
        const QStringList shown = DeviceFrame::labels(page);
        // For off, none is false, so the steps and the help link must show; for unavailable the
        // same lines demand the opposite.
        EXPECT_EQ(shown.contains(steps), !none) << shown.join(" | ").toStdString();
        EXPECT_EQ(DeviceFrame::button(page, QStringLiteral("helpLink")) != nullptr, !none);
        EXPECT_EQ(shown.contains(missing), none);
        EXPECT_EQ(shown.contains(QStringLiteral("请确认电脑带有蓝牙，或插入 USB 蓝牙适配器后重试")), none);
        f.radio.setAdapterState(BleRadioAdapterState::on);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->devices().size() == 1; }, 5000));
        EXPECT_FALSE(page->isBluetoothOff());
    }
}
