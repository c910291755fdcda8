// The device flows without a page: the scan session, the bind flow and the
// send flow, on a link over the fake radio to simulated voice boxes, and the
// bindings on the development API.
#include "fake_backend/backend_test_context.h"
#include "qcoro_test_helpers.h"
#include "sim_voice_box/sim_voice_box.h"

#include "dev_api.h"

#include "features/auth/providers/auth_provider.h"
#include "features/device/providers/device_bind_flow.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/providers/device_scan_session.h"
#include "features/device/providers/device_send_flow.h"
#include "features/device/providers/transfer_progress_values.h"
#include "features/device/services/device_connection.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/services/toast_service.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

// Keeps toast texts in the order they are shown and ignores the duration, so tests can compare the
// whole list.
class RecordingToasts : public ToastService {
public:
    void show(const QString& text, std::chrono::milliseconds) override { shown.append(text); }
    QStringList shown;
};

// Builds the flows on one shared link over a fake radio, with a container that is signed in only
// where a test asks for it. Members are destroyed in reverse order, so the connection member goes
// before the boxes and before the radio it was given a pointer to.
class DeviceFlowsTest : public ::testing::Test {
protected:
    FakeBleRadio radio;
    // Held by pointer so that a box keeps its address when the vector grows; the radio and the
    // tests work with raw pointers to them.
    std::vector<std::unique_ptr<SimVoiceBox>> boxes;
    BackendTestContext ctx;
    std::unique_ptr<devbackend::DevApi> api;
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<DeviceConnection> connection;
    QTemporaryDir dir;

    void SetUp() override
    {
        JieliRcspService::Options o;
        o.timing = JieliRcspService::Timing{4000ms, 100ms, 600ms, 4000ms, 20ms, 20ms, 3000ms};
        o.queueTiming = CommandQueueTiming{1500ms, 2, 1, 5ms};
        o.centralTiming = BleCentralImpl::Timing{1000ms, 1000ms, 3000ms, 20ms};
        o.auth.keys = simLinkKeys();
        o.auth.stepTimeout = 1500ms;
        o.checkKey = simCheckKey();
        connection = std::make_shared<DeviceConnection>(&radio, o, DevicePageTiming{1500ms, 10000ms, 60ms, 40ms, 20ms, 20ms});
        ctx.container.overrideWithValue(appFrameHooksProvider, std::make_shared<AppFrameHooks>(AppFrameHooks::inert()));
        ctx.container.overrideWithValue<ToastService>(toastServiceProvider, toasts);
        devbackend::DevApiOptions options;
        options.useEspeak = false;
        api = std::make_unique<devbackend::DevApi>(ctx.backend, options);
    }

    // Runs before the members are destroyed, so the shared link is shut down while the radio and
    // boxes still exist. A link that a test creates itself is not covered and has to be disposed
    // there.
    void TearDown() override { runTask(connection->shared()->dispose()); }

    // macHex is twelve hex digits without colons, for example A1B2C3D4E5F1, decoded to six bytes.
    // The fixture owns the box, and the returned pointer is valid until the test ends.
    SimVoiceBox* addBox(const QString& id, const QByteArray& macHex)
    {
        SimVoiceBox::Config config = SimVoiceBox::defaultConfig();
        config.id = id;
        config.mac = QByteArray::fromHex(macHex);
        boxes.push_back(std::make_unique<SimVoiceBox>(config));
        boxes.back()->setIdleInterval(200ms);
        radio.addPeripheral(boxes.back().get());
        return boxes.back().get();
    }

    // Six address bytes become text such as A1:B2:C3:D4:E5:F1, the same form the tests look for
    // among the bound device keys.
    static BleDevice deviceOf(SimVoiceBox& box)
    {
        // The key a scan reads from the box's advertised address.
        const QString mac = QString::fromLatin1(box.config().mac.toHex(':').toUpper());
        return BleDevice{box.peripheralId(), mac, {}, {}, QStringLiteral("Lumbix Sim Box"), 0};
    }

    // Waits for auth to finish starting up before logging in. It does not wait for the bindings,
    // so a caller that needs the loaded list awaits waitForBindings itself.
    std::shared_ptr<DeviceBindingNotifier> signedInBindings()
    {
        auto auth = ctx.container.read(authProvider);
        runTask(auth->initialized());
        runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
        return ctx.container.read(deviceBindingProvider);
    }

    // Only name and size matter here; the content is the letter a repeated size times. The QFile
    // closes when it goes out of scope, so the data is written out before a flow opens the path.
    QString writeFile(const QString& name, qsizetype size)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(size, 'a'));
        return path;
    }
};

TEST_F(DeviceFlowsTest, ScanSessionListsEachBoxOnceAndEndsItsScan)
{
    addBox(QStringLiteral("box-a"), "A1B2C3D4E5F1");
    addBox(QStringLiteral("box-b"), "A1B2C3D4E5F2");
    DeviceScanSession session(5000ms);
    QSignalSpy changes(&session, &DeviceScanSession::changed);
    QPointer<JieliRcspService> link = connection->shared();
    // The task is kept but not awaited; the scan advances while the QTRY macros run the event
    // loop.
    auto scan = session.start(link);
    QTRY_COMPARE_WITH_TIMEOUT(session.devices().size(), 2, 5000);
    EXPECT_TRUE(session.isScanning());
    radio.endScan(); // the platform scan ends by itself
    QTRY_VERIFY_WITH_TIMEOUT(!session.isScanning(), 5000);
    QStringList ids;
    for (const BleDevice& d : session.devices())
        ids << d.id;
    // Boxes may be discovered in either order, so the ids are sorted before comparing.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("box-a"), QStringLiteral("box-b")}));
    EXPECT_FALSE(session.isScanning());
    EXPECT_FALSE(session.hasFailed());
    EXPECT_GE(changes.count(), 3); // the start, each box, the end
}

TEST_F(DeviceFlowsTest, ScanSessionThatFindsNothingFailsAtItsFallback)
{
    // The radio has no box, so no discovery can keep the 200 ms limit from running out.
    DeviceScanSession session(200ms);
    QPointer<JieliRcspService> link = connection->shared();
    auto scan = session.start(link);
    QTRY_VERIFY_WITH_TIMEOUT(session.hasFailed(), 5000);
    EXPECT_FALSE(session.isScanning());
    EXPECT_TRUE(session.devices().isEmpty());
}

TEST_F(DeviceFlowsTest, ScanSessionOfAnOwnerThatLeftStopsListing)
{
    addBox(QStringLiteral("box-a"), "A1B2C3D4E5F1");
    // False from the start although a box is there to be found, so the empty list comes from the
    // owner's answer and not from an empty radio.
    bool wanted = false;
    DeviceScanSession session(5000ms);
    session.setActive([&] { return wanted; });
    QPointer<JieliRcspService> link = connection->shared();
    runTask(session.start(link), 10000);
    // Nothing is listed for an owner that no longer wants results, and the
    // session still counts as scanning: only its owner may clear that.
    EXPECT_TRUE(session.devices().isEmpty());
    EXPECT_TRUE(session.isScanning());
    session.close();
    EXPECT_FALSE(session.isScanning());
}

TEST_F(DeviceFlowsTest, IdentityReadConnectsOnceAndLeavesTheLinkFree)
{
    SimVoiceBox* box = addBox(QStringLiteral("box-a"), "A1B2C3D4E5F1");
    // This link belongs to the test and not to the fixture, hence the dispose at the end.
    std::shared_ptr<JieliRcspService> link(connection->createLink().release());
    const DeviceIdentityRead read = runTask(readDeviceIdentity(link, deviceOf(*box), toasts, 20ms), 15000);
    ASSERT_TRUE(read.result.has_value()) << read.error.toStdString();
    EXPECT_EQ(read.result->deviceMac, QStringLiteral("A1:B2:C3:D4:E5:F1"));
    EXPECT_FALSE(read.result->deviceUuid.isEmpty());
    EXPECT_FALSE(read.result->deviceUuid.contains(QLatin1Char(' ')));
    EXPECT_FALSE(isLinked(*link));
    // Comparing the whole list also proves that the connecting toast was shown just once.
    EXPECT_EQ(toasts->shown, QStringList{QStringLiteral("正在连接...")});
    runTask(link->dispose());
}

TEST_F(DeviceFlowsTest, IdentityReadOfABoxThatCannotBeReachedGivesTheFailure)
{
    SimVoiceBox* box = addBox(QStringLiteral("box-a"), "A1B2C3D4E5F1");
    // 100 refusals outlast the attempts the flow makes, so it ends with an error text and no
    // result.
    radio.failNextConnects(100);
    std::shared_ptr<JieliRcspService> link(connection->createLink().release());
    const DeviceIdentityRead read = runTask(readDeviceIdentity(link, deviceOf(*box), toasts, 20ms), 20000);
    EXPECT_FALSE(read.result.has_value());
    EXPECT_FALSE(read.error.isEmpty());
    runTask(link->dispose());
}

TEST_F(DeviceFlowsTest, BindingIsCreatedOnlyWhileStillWanted)
{
    auto bindings = signedInBindings();
    runTask(bindings->waitForBindings());
    const ScanBindResult picked{QStringLiteral("A1:B2:C3:D4:E5:F1"), QStringLiteral("Lumbix Sim Box"),
                                QStringLiteral("00112233445566778899AABBCCDDEEFF"), 0x05D6, 0x0302, 7, QString()};
    // The same picked box goes through twice and only this answer differs: false must leave the
    // list without its key, true must add it.
    std::function<bool()> gone = [] { return false; };
    EXPECT_FALSE(runTask(createBindingFrom(picked, connection, bindings, gone)));
    EXPECT_FALSE(boundDeviceKeys(*bindings).contains(picked.deviceMac));
    std::function<bool()> wanted = [] { return true; };
    EXPECT_TRUE(runTask(createBindingFrom(picked, connection, bindings, wanted)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return boundDeviceKeys(*bindings).contains(picked.deviceMac); }, 5000));
}

TEST_F(DeviceFlowsTest, SendPutsTheFileOnTheBoxAndBindsIt)
{
    SimVoiceBox* box = addBox(QStringLiteral("box-a"), "A1B2C3D4E5F1");
    auto bindings = signedInBindings();
    TransferProgressValues progress;
    // 3000 bytes under a local name that differs from the target name, so the stored file shows
    // which of the two the box received.
    const QString path = writeFile(QStringLiteral("song.mp3"), 3000);
    QPointer<JieliRcspService> link = connection->shared();
    const DeviceSendOutcome outcome = runTask(sendFileToDevice(link, deviceOf(*box), path, QStringLiteral("配音.mp3"),
                                                               bindings, toasts, &progress, DeviceSendTiming{20ms}),
                                              30000);
    ASSERT_EQ(outcome.kind, DeviceSendOutcome::Kind::sent) << outcome.message.toStdString();
    EXPECT_TRUE(box->storedFiles().contains(QStringLiteral("配音.mp3")));
    EXPECT_EQ(progress.percent(), 100);
    EXPECT_TRUE(toasts->shown.contains(QStringLiteral("已自动绑定设备")));
    EXPECT_TRUE(boundDeviceKeys(*bindings).contains(QStringLiteral("A1:B2:C3:D4:E5:F1")));
}

// One way for a send to end early. Sizes are in KB, and name also becomes the test's suffix, so it
// has to be unique and made of letters, digits and underscores.
struct RefusedSend {
    const char* name;
    qint64 totalKb;
    qint64 freeKb;
    int failedConnects;
    DeviceSendOutcome::Kind kind;
};

class DeviceSendRefusals : public DeviceFlowsTest, public ::testing::WithParamInterface<RefusedSend> {};

TEST_P(DeviceSendRefusals, EndWithTheirReasonAndUploadNothing)
{
    const RefusedSend c = GetParam();
    SimVoiceBox* box = addBox(QStringLiteral("box-a"), "A1B2C3D4E5F1");
    box->config().totalKb = c.totalKb;
    box->config().freeKb = c.freeKb;
    radio.failNextConnects(c.failedConnects);
    // 8 * 1024 bytes are 8 KB: too much for a storage of 4 KB in total, too much for 4 KB free of
    // 4096, and well within 1024 KB free, where the refused connects end the send instead.
    const QString path = writeFile(QStringLiteral("song.mp3"), 8 * 1024);
    QPointer<JieliRcspService> link = connection->shared();
    const DeviceSendOutcome outcome = runTask(
        sendFileToDevice(link, deviceOf(*box), path, QStringLiteral("song.mp3"), nullptr, toasts, nullptr, DeviceSendTiming{20ms}),
        30000);
    EXPECT_EQ(outcome.kind, c.kind) << outcome.message.toStdString();
    EXPECT_TRUE(box->storedFiles().isEmpty());
    if (c.kind == DeviceSendOutcome::Kind::tooLarge)
        EXPECT_EQ(outcome.totalKb, c.totalKb);
}

// The first case exceeds both the total and the free space, and tooLarge is expected, so the total
// is the one reported.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceSendRefusals,
                         ::testing::Values(RefusedSend{"larger_than_the_storage", 4, 4, 0, DeviceSendOutcome::Kind::tooLarge},
                                           RefusedSend{"larger_than_the_free_space", 4096, 4, 0, DeviceSendOutcome::Kind::storageFull},
                                           RefusedSend{"box_unreachable", 4096, 1024, 100, DeviceSendOutcome::Kind::connectFailed}),
                         [](const ::testing::TestParamInfo<RefusedSend>& info) { return std::string(info.param.name); });

} // namespace
