/*
 * Calls the Bluetooth plugin where no adapter exists. Starting a scan, connecting, asking for an
 * MTU and discovering services must each throw BleRadioError, while the state queries keep
 * answering and the calls that end something finish without an error.
 */
#include "plugins/ble_central_plugin.h"

#include "qcoro_test_helpers.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::host;
using namespace std::chrono_literals;

// This machine (like CI) has no Bluetooth adapter: the plugin says so at once,
// as no adapter rather than one that is switched off.
TEST(BleCentralPlugin, WithoutAnAdapterReportsItUnavailableAndFailsCleanly)
{
    BleCentralPlugin plugin;
    EXPECT_EQ(plugin.adapterState(), BleRadioAdapterState::unavailable);
    EXPECT_FALSE(plugin.isScanning());
    QSignalSpy scanning(&plugin, &BleRadio::scanningChanged);

    // One clock spans all four failing calls: each may take up to 5000 ms by its own limit, but
    // together they must stay below that.
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(test::runTask(plugin.startScan({QStringLiteral("Lumbix")}, {}, true, 0ms), 5000), BleRadioError);
    EXPECT_THROW(test::runTask(plugin.connectToDevice(QStringLiteral("00:11:22:33:44:55"), 15000ms), 5000),
                 BleRadioError);
    EXPECT_THROW(test::runTask(plugin.requestMtu(QStringLiteral("00:11:22:33:44:55"), 515), 5000), BleRadioError);
    EXPECT_THROW(test::runTask(plugin.discoverServices(QStringLiteral("00:11:22:33:44:55")), 5000), BleRadioError);
    EXPECT_LT(clock.elapsed(), 5000);

    EXPECT_FALSE(plugin.isScanning());
    // A scan that went on and off again would also end as not scanning; the empty spy rules that
    // out.
    EXPECT_TRUE(scanning.isEmpty());
    EXPECT_FALSE(plugin.isConnected(QStringLiteral("00:11:22:33:44:55")));
    EXPECT_EQ(plugin.currentMtu(QStringLiteral("00:11:22:33:44:55")), 0);
    test::runTask(plugin.stopScan(), 5000);
    test::runTask(plugin.disconnectDevice(QStringLiteral("00:11:22:33:44:55")), 5000);
}
