/*
 * Drives the BLE central through a fake radio and a simulated box, covering connecting, writing,
 * notifications, scanning and adapter state. Scan tests start a collecting coroutine, wait until
 * the radio is scanning, inject results and then look at what the stream delivered. Connection
 * tests set the radio's MTU, failures or service list first, because connect works from them. The
 * radio's own records of writes, write modes and scan starts show what reached the platform, as
 * opposed to what the central reports.
 */
#include "features/device/services/jieli_rcsp/ble/ble_central_impl.h"
#include "sim_voice_box/sim_voice_box.h"

#include "qcoro_test_helpers.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

// Tells three outcomes apart: ended without error when the stream closed, ended with error when it
// threw, and not ended when collect had enough devices and left.
struct Collected {
    QList<BleDevice> devices;
    std::optional<QString> error;
    bool ended = false;
};

// Takes devices from a scan stream until it ends, fails, or `count` arrived.
QCoro::Task<Collected> collect(QCoro::AsyncGenerator<BleDevice> scan, int count)
{
    Collected out;
    try {
        // begin and ++ are both awaited: each suspends until the scan has a device or is over.
        auto it = co_await scan.begin();
        while (it != scan.end()) {
            out.devices.append(*it);
            // Checked before moving on. Otherwise the coroutine would wait for one more device
            // after the last one wanted, which might never come.
            if (out.devices.size() >= count)
                co_return out;
            co_await ++it;
        }
        out.ended = true;
    } catch (const std::exception& e) {
        // Error texts here can hold Chinese characters, so the bytes are read as UTF-8.
        out.error = QString::fromUtf8(e.what());
        out.ended = true;
    }
    co_return out;
}

// Builds one advertisement. withCompany false leaves the manufacturer data out entirely, which is
// not the same as an entry with empty data.
BleScanResult ad(const QString& id, const QString& name, QByteArray data = {}, bool withCompany = true)
{
    BleScanResult r;
    r.id = id;
    r.name = name;
    r.rssi = -60;
    if (withCompany)
        r.manufacturerData.insert(0x05D6, data);
    return r;
}

// gtest builds a new fixture for each test, so radio settings and service overrides do not leak
// from one test to the next.
class BleCentralTest : public ::testing::Test {
protected:
    FakeBleRadio radio;
    SimVoiceBox box{SimVoiceBox::defaultConfig()};
    // Short waits, so that the tests for retries and time limits finish quickly.
    BleCentralImpl central{&radio, BleCentralImpl::Timing{100ms, 100ms, 500ms, 20ms}};

    void SetUp() override { radio.addPeripheral(&box); }

    // Only the id has to match the box; connecting needs none of the fields left empty here.
    BleDevice boxDevice() const { return BleDevice{box.peripheralId(), {}, {}, {}, QStringLiteral("Lumbix Sim Box"), 0}; }
};

TEST_F(BleCentralTest, WritesInChunksOfTheMtuAndPicksTheWriteMode)
{
    struct Case {
        int platformMtu;
        bool writeProperty;
        QList<int> chunks;
    };
    // Each chunk holds the MTU less 3 bytes of ATT header. For 100 bytes, MTU 20 gives 17 per
    // chunk: five make 85 and 15 remain. 185 leaves room for 182, so one chunk is enough, and the
    // assumed 23 gives five chunks of 20.
    const QList<Case> cases{
        {20, true, {17, 17, 17, 17, 17, 15}},
        {185, true, {100}},
        {0, false, {20, 20, 20, 20, 20}}, // no MTU from the platform: 23
        {244, false, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platformMtu);
        radio.setPlatformMtu(c.platformMtu);
        // Set before connect, which looks the services up. The UUIDs are spelled in three ways,
        // braced upper case, short, and full lower case, and all must be recognised.
        box.servicesOverride = QList<BleServiceInfo>{BleServiceInfo{
            QStringLiteral("{0000AE00-0000-1000-8000-00805F9B34FB}"),
            {BleCharacteristicInfo{QStringLiteral("ae01"), c.writeProperty, true, false, false, false},
             BleCharacteristicInfo{QStringLiteral("0000ae02-0000-1000-8000-00805f9b34fb"), false, false, false, true,
                                   false}}}};
        runTask(central.connect(boxDevice()));
        // Drops anything written while connecting, so only the chunks of the 100 bytes are
        // counted.
        radio.clearWrites();
        runTask(central.write(QByteArray(100, 'x')));
        QList<int> sizes;
        for (const auto& w : radio.writes())
            sizes.append(int(w.size()));
        EXPECT_EQ(sizes, c.chunks);
        // The mode must follow the characteristic's first flag. The second flag is set in every
        // case, so it cannot be what decides.
        for (bool mode : radio.writeModes())
            EXPECT_EQ(mode, c.writeProperty);
        // The next case needs a new connect to take up its MTU and services.
        runTask(central.disconnect());
    }
}

TEST_F(BleCentralTest, MtuFallsBackToThePlatformsAndIsClamped)
{
    EXPECT_EQ(central.mtuSize(), 20);
    // Asking without a connection returns the default instead of throwing.
    EXPECT_EQ(runTask(central.requestMtu()), 20); // not connected

    radio.setPlatformMtu(247);
    runTask(central.connect(boxDevice()));
    EXPECT_EQ(central.mtuSize(), 247);
    runTask(central.disconnect());
    // A disconnect drops the negotiated value, so it is not used for the next device.
    EXPECT_EQ(central.mtuSize(), 20);

    // The answer to the MTU request wins over the platform value of 247, which is still set, and
    // 600 is cut to the upper limit of 515.
    radio.setMtuAnswer(600);
    runTask(central.connect(boxDevice()));
    EXPECT_EQ(central.mtuSize(), 515);
    runTask(central.disconnect());

    radio.setMtuAnswer(0); // a broken answer never makes empty chunks
    runTask(central.connect(boxDevice()));
    EXPECT_EQ(central.mtuSize(), 20);
}

TEST_F(BleCentralTest, ConnectRetriesThenGivesUpWithTheLastError)
{
    QSignalSpy states(&central, &BleManager::connectionStateChanged);
    // Two failures and then a success: connect makes three attempts in all, so three failures
    // further down use them up.
    radio.failNextConnects(2);
    runTask(central.connect(boxDevice()));
    EXPECT_EQ(central.connectionState(), BleConnectionState::connected);
    ASSERT_TRUE(central.connectedDevice());
    EXPECT_EQ(central.connectedDevice()->id, box.peripheralId());
    runTask(central.disconnect());

    radio.failNextConnects(3);
    // Forgets the changes of the successful round, so that only the failing connect is counted.
    states.clear();
    try {
        runTask(central.connect(boxDevice()));
        // Without this, a connect that wrongly succeeds would skip the catch block and its check.
        FAIL() << "connect succeeded";
    } catch (const BleError& e) {
        // The radio's own text reaches the caller unchanged after the last attempt.
        EXPECT_STREQ(e.what(), "connection failed");
    }
    EXPECT_EQ(central.connectionState(), BleConnectionState::disconnected);
    EXPECT_EQ(central.mtuSize(), 20);
    EXPECT_FALSE(central.connectedDevice());
    // Three attempts show as a single connecting followed by a single disconnected; the retries in
    // between are not visible to listeners.
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0][0].value<BleConnectionState>(), BleConnectionState::connecting);
    EXPECT_EQ(states[1][0].value<BleConnectionState>(), BleConnectionState::disconnected);
}

TEST_F(BleCentralTest, ConnectNeedsTheLinkServiceAndBothCharacteristicsByExactUuid)
{
    // UUIDs that merely contain "ae00"/"ae01" are other services.
    box.servicesOverride = QList<BleServiceInfo>{BleServiceInfo{
        QStringLiteral("1234ae00-0000-1000-8000-00805f9b34fb"),
        {BleCharacteristicInfo{QStringLiteral("0000ae01-0000-1000-8000-00805f9b34fb"), true, true, false, false,
                               false}}}};
    try {
        runTask(central.connect(boxDevice()));
        FAIL();
    } catch (const BleError& e) {
        // The message lists the services the device offers and the one expected, so a wrong device
        // can be recognised from the text alone.
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("未找到 RCSP 服务。设备提供的服务: [1234ae00-0000-1000-8000-00805f9b34fb]。期望: "
                                 "0000ae00-0000-1000-8000-00805f9b34fb"));
    }
    // Now the short form "ae00" has to count as the full UUID. That the error moves on to the
    // notify characteristic proves that both the service and ae01 were accepted.
    box.servicesOverride = QList<BleServiceInfo>{BleServiceInfo{
        QStringLiteral("ae00"),
        {BleCharacteristicInfo{QStringLiteral("0000ae01-0000-1000-8000-00805f9b34fb"), true, true, false, false,
                               false}}}};
    try {
        runTask(central.connect(boxDevice()));
        FAIL();
    } catch (const BleError& e) {
        EXPECT_STREQ(e.what(), "未找到通知特征 (ae02)");
    }
}

TEST_F(BleCentralTest, NotificationsBecomeChunksOnceAndAPlatformDisconnectIsReported)
{
    // The first connection exists only to leave something behind: a subscription that outlived the
    // disconnect would double the chunks below.
    runTask(central.connect(boxDevice()));
    // A second connect of the same central must not deliver chunks twice.
    runTask(central.disconnect());
    runTask(central.connect(boxDevice()));
    QSignalSpy chunks(&central, &BleManager::dataReceived);
    QSignalSpy states(&central, &BleManager::connectionStateChanged);
    box.sendRaw(QByteArray::fromHex("0102"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.size() >= 1; }, 10000));
    ASSERT_TRUE(waitForPostedEvents(2)); // a second delivery would have come by now
    EXPECT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0][0].toByteArray(), QByteArray::fromHex("0102"));

    // The box drops the link itself, without central.disconnect, and the state must still be
    // cleaned up as after a normal disconnect.
    box.disconnectNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return central.connectionState() == BleConnectionState::disconnected; }, 10000));
    EXPECT_FALSE(central.connectedDevice());
    EXPECT_EQ(central.mtuSize(), 20);
    // Writing after the loss throws, so the caller learns that the data did not go out.
    EXPECT_THROW(runTask(central.write(QByteArray(3, 'a'))), BleError);
}

TEST_F(BleCentralTest, ScanFiltersByNameAndReadsManufacturerData)
{
    // A scan needs an adapter that is on; with it off, the stream ends in an error.
    radio.setAdapterState(BleRadioAdapterState::on);
    Collected got;
    bool done = false;
    // The lambda captures nothing and gets everything as parameters. The closure is a temporary
    // that is gone once this statement ends, while the coroutine is still suspended; its
    // parameters live on in the coroutine frame, captures would not.
    auto runner = [](BleCentralImpl* c, QStringList keywords, Collected* out, bool* flag) -> QCoro::Task<> {
        *out = co_await collect(c->startScan(keywords), 4);
        *flag = true;
    }(&central, {QStringLiteral("Lumbix")}, &got, &done);
    // Results are injected only once the radio scans, so that there is a scan to receive them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio.isScanning(); }, 10000));
    ASSERT_TRUE(waitForPostedEvents(2)); // the scan has taken up what the radio found at its start
    // The simulated box itself is found first (its advertisement, name passes).
    QByteArray full = QByteArray::fromHex("0000020300A1B2C3D4E5F6");
    // From this batch only d is delivered. The keyword may stand anywhere in the name, as in "My
    // Lumbix", but its case has to match.
    radio.reportScanResults({
        ad(QStringLiteral("a"), QString(), full),                          // no name yet: skipped, not remembered
        ad(QStringLiteral("b"), QStringLiteral("lumbix lower"), full),     // case differs: never delivered
        ad(QStringLiteral("c"), QStringLiteral("Other"), full),
        ad(QStringLiteral("d"), QStringLiteral("My Lumbix"), QByteArray::fromHex("000102")), // 3 bytes
    });
    // Repeats are recognised by id, so the new name of d does not bring it back, while a, now
    // named, counts as new. With e this makes four devices in the order box, d, a, e, which ends
    // the collecting.
    radio.reportScanResults({
        ad(QStringLiteral("a"), QStringLiteral("Lumbix A"), full),
        ad(QStringLiteral("d"), QStringLiteral("My Lumbix renamed"), full), // already delivered
        ad(QStringLiteral("e"), QStringLiteral("Lumbix E"), {}, false),
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    ASSERT_EQ(got.devices.size(), 4);
    const BleDevice& sim = got.devices[0];
    EXPECT_EQ(sim.id, box.peripheralId());
    EXPECT_EQ(sim.mac, QStringLiteral("A1:B2:C3:D4:E5:F6"));
    // The pid is stored low byte first in bytes 2 and 3, so 02 03 reads as 0x0302. The MAC is
    // bytes 5 to 10 in the order they stand.
    EXPECT_EQ(sim.pid, 0x0302);
    EXPECT_EQ(sim.vid, 0x05D6);
    const BleDevice& d = got.devices[1];
    EXPECT_EQ(d.id, QStringLiteral("d"));
    // The vid is the key of the manufacturer entry, so it is known even when the data is too short
    // for a pid or a MAC.
    EXPECT_EQ(d.vid, 0x05D6);
    EXPECT_FALSE(d.pid);
    EXPECT_FALSE(d.mac);
    EXPECT_EQ(got.devices[2].id, QStringLiteral("a"));
    EXPECT_EQ(got.devices[2].name, QStringLiteral("Lumbix A"));
    EXPECT_EQ(got.devices[2].pid, 0x0302);
    // e came without manufacturer data, so there is no key to take a vid from.
    EXPECT_FALSE(got.devices[3].vid);
    // The keywords are handed to the radio as well, yet the central still filters by itself: b and
    // c were reported and did not get through.
    EXPECT_EQ(radio.lastScanKeywords(), QStringList{QStringLiteral("Lumbix")});
    runTask(central.stopScan());
}

TEST_F(BleCentralTest, ManufacturerDataReadings)
{
    EXPECT_EQ(BleCentralImpl::parsePidFromManufacturerData(QByteArray::fromHex("00000203")), 0x0302);
    // The pid needs 4 bytes and only 3 are given; an empty optional is returned, not a partial
    // value.
    EXPECT_FALSE(BleCentralImpl::parsePidFromManufacturerData(QByteArray::fromHex("000002")));
    // 10 bytes, one short of the 11 needed for a MAC that starts at byte 5.
    EXPECT_FALSE(BleCentralImpl::parseMacFromManufacturerData(QByteArray::fromHex("00000203000102030405")));
    EXPECT_EQ(BleCentralImpl::parseMacFromManufacturerData(QByteArray::fromHex("0000020300a1b2c3d4e5f6")),
              QStringLiteral("A1:B2:C3:D4:E5:F6"));
    // No keywords means no filter, but a list holding just an empty keyword matches nothing,
    // although every string contains the empty one.
    EXPECT_TRUE(BleCentralImpl::matchesNameKeywords(QStringLiteral("x"), {}));
    EXPECT_FALSE(BleCentralImpl::matchesNameKeywords(QStringLiteral("x"), {QString()}));
}

TEST_F(BleCentralTest, SecondScanSharesTheRunningOneAndStopEndsEveryStream)
{
    Collected first, second, third;
    bool firstDone = false, secondDone = false;
    // The limit of 100 is out of reach here, so this collector finishes only when the stream
    // itself ends.
    auto a = [](BleCentralImpl* c, QStringList keywords, Collected* out, bool* flag) -> QCoro::Task<> {
        *out = co_await collect(c->startScan(keywords), 100);
        *flag = true;
    }(&central, {QStringLiteral("Lumbix")}, &first, &firstDone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio.isScanning(); }, 10000));
    ASSERT_TRUE(waitForPostedEvents(2));
    radio.reportScanResults({ad(QStringLiteral("x"), QStringLiteral("Lumbix X"))});
    ASSERT_TRUE(waitForPostedEvents(2)); // x has reached the first scan
    auto b = [](BleCentralImpl* c, QStringList keywords, Collected* out, bool* flag) -> QCoro::Task<> {
        *out = co_await collect(c->startScan(keywords), 100);
        *flag = true;
    }(&central, {QStringLiteral("nothing-matches")}, &second, &secondDone);
    ASSERT_TRUE(waitForPostedEvents(2)); // the second scan has joined the running one
    radio.reportScanResults({ad(QStringLiteral("y"), QStringLiteral("Lumbix Y"))});
    ASSERT_TRUE(waitForPostedEvents(2)); // y has reached both scans
    // The second startScan joined the first one instead of starting the radio again.
    EXPECT_EQ(radio.scanStarts(), 1);
    runTask(central.stopScan());
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone && secondDone; }, 10000));
    // Stopping is a normal end: the stream closes without an error.
    EXPECT_TRUE(first.ended && !first.error);
    EXPECT_EQ(first.devices.size(), 3); // the box, x, y
    // The keywords of the second scan do not apply while it shares the first. "nothing-matches"
    // would have let none of these three through.
    ASSERT_EQ(second.devices.size(), 3); // replayed box and x, then y live
    EXPECT_EQ(second.devices[1].id, QStringLiteral("x"));
    EXPECT_EQ(second.devices[2].id, QStringLiteral("y"));

    // A new scan starts from an empty set: the box is delivered again.
    bool thirdDone = false;
    auto c = [](BleCentralImpl* cen, Collected* out, bool* flag) -> QCoro::Task<> {
        *out = co_await collect(cen->startScan({}), 1);
        *flag = true;
    }(&central, &third, &thirdDone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return thirdDone; }, 10000));
    // value(0) gives a default device when the list is empty, so a lost delivery fails the check
    // instead of reading out of range.
    EXPECT_EQ(third.devices.value(0).id, box.peripheralId());
    // The collector has left after one device; the radio scan is ended separately.
    runTask(central.stopScan());
}

TEST_F(BleCentralTest, ScanFailuresEndTheStream)
{
    // Adapter off: fails after the wait with the link's own message.
    radio.setAdapterState(BleRadioAdapterState::off);
    // collect turns the exception into the error field, so a failed scan can be checked like any
    // other result.
    Collected off = runTask(collect(central.startScan({}), 10), 2000);
    EXPECT_EQ(off.error, QStringLiteral("蓝牙未就绪"));
    // The radio was never asked to scan while the adapter was off.
    EXPECT_EQ(radio.scanStarts(), 0);

    // The platform refuses to start: its error ends the stream.
    radio.setAdapterState(BleRadioAdapterState::on);
    radio.failNextScanStart(QStringLiteral("org.bluez.Error.InProgress"));
    // The platform's text is passed on as it is. That the scan gets this far also shows that the
    // failed one before it does not block a new start.
    Collected refused = runTask(collect(central.startScan({}), 10), 2000);
    EXPECT_EQ(refused.error, QStringLiteral("org.bluez.Error.InProgress"));

    // The platform scan ends by itself: the stream ends shortly after.
    Collected ended;
    bool done = false;
    auto runner = [](BleCentralImpl* c, Collected* out, bool* flag) -> QCoro::Task<> {
        *out = co_await collect(c->startScan({}), 10);
        *flag = true;
    }(&central, &ended, &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio.isScanning(); }, 10000));
    // The end comes from the radio, not from stopScan, and must still close the stream without an
    // error.
    radio.endScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_TRUE(ended.ended && !ended.error);
}

TEST_F(BleCentralTest, AdapterStateWaitsForAKnownStateAndDropsRepeats)
{
    QSignalSpy changes(&central, &BleManager::adapterStateChanged);
    radio.setAdapterState(BleRadioAdapterState::unknown);
    // The known state arrives 20 ms into the wait, before the time limit, and is what
    // getAdapterState returns.
    QTimer::singleShot(20, &radio, [this] { radio.setAdapterState(BleRadioAdapterState::unauthorized); });
    EXPECT_EQ(runTask(central.getAdapterState()), BleAdapterState::unauthorized);
    radio.setAdapterState(BleRadioAdapterState::unknown);
    // Here no known state follows, so the wait runs out and the answer falls back to off.
    EXPECT_EQ(runTask(central.getAdapterState()), BleAdapterState::off); // time limit
    radio.setAdapterState(BleRadioAdapterState::turningOff);
    radio.setAdapterState(BleRadioAdapterState::on);
    radio.setAdapterState(BleRadioAdapterState::on);
    QList<BleAdapterState> seen;
    for (const auto& c : changes)
        seen.append(c[0].value<BleAdapterState>());
    // Traced through: unknown is reported as off, then unauthorized, then unknown as off again.
    // turningOff adds nothing to the off already reported, and the second on is a repeat.
    EXPECT_EQ(seen, (QList<BleAdapterState>{BleAdapterState::off, BleAdapterState::unauthorized, BleAdapterState::off,
                                            BleAdapterState::on}));
    EXPECT_EQ(runTask(central.ensureScanPermissions()), BlePermissionStatus::granted);

    // A central without a radio must answer: the state is off, and connect throws BleError instead
    // of using the null pointer.
    BleCentralImpl noRadio(nullptr);
    EXPECT_EQ(runTask(noRadio.getAdapterState()), BleAdapterState::off);
    EXPECT_THROW(runTask(noRadio.connect(BleDevice{QStringLiteral("x"), {}, {}, {}, QStringLiteral("x"), 0})), BleError);
}

} // namespace
