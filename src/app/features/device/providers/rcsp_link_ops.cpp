/*
 * Runs the console's link operations on the shared state: scanning, connecting, disconnecting, the
 * second authentication and a quick test built from them. The coroutines that wait on the link
 * hold their own shared_ptr to it and a QPointer to what they touch afterwards, so they can end
 * quietly when the page closes. A successful connect writes the device and MTU lines and then
 * starts the storage reads without waiting for them.
 */
#include "features/device/providers/rcsp_link_ops.h"
#include "features/device/providers/console_quick_test.h"
#include "shared/core/detached_task.h"


namespace vemora {

using namespace rcsp;

RcspLinkOps::RcspLinkOps(RcspConsoleState* state, RcspStorageOps* storage, QObject* parent)
    : QObject(parent), m_state(state), m_storage(storage)
{
}

void RcspLinkOps::setSecondaryAuthEnabled(bool enabled)
{
    // Takes effect at the next connect, which passes the flag on; an existing connection is not
    // touched. The earlier result is dropped because it was reached under the previous setting.
    m_state->secondaryAuthEnabled = enabled;
    m_state->secondaryAuthResult.reset();
    m_state->addLog(enabled ? QStringLiteral("🔐 二次认证已启用") : QStringLiteral("🔓 二次认证已禁用"));
}

QCoro::Task<> RcspLinkOps::startScan()
{
    QPointer<RcspConsoleState> s(m_state);
    // A second start would clear the list that the running scan is still filling.
    if (s->isScanning)
        co_return;
    // The desktop leaves the Bluetooth permission to the system, and offers no
    // query of the controller's PHY capabilities.
    s->addLog(QStringLiteral("检查蓝牙权限..."));
    s->addLog(QStringLiteral("✅ 桌面端蓝牙权限由系统管理"));
    s->addLog(QStringLiteral("━━━━━━ BLE 能力检测 ━━━━━━"));
    s->addLog(QStringLiteral("当前平台不支持 BLE 能力检测"));
    s->addLog(QStringLiteral("━━━━━━━━━━━━━━━━━━━━━━━━"));
    s->isScanning = true;
    s->devices.clear();
    s->redraw();
    s->addLog(QStringLiteral("开始扫描杰理设备 (关键字: Lumbix)..."));
    std::shared_ptr<JieliRcspService> link = s->link;
    try {
        auto scan = link->startScan();
        // Each step awaits the next report, so devices appear in the list while the scan is still
        // running.
        for (auto it = co_await scan.begin(); it != scan.end(); co_await ++it) {
            if (!s)
                co_return; // leaving the loop lets go of the scan
            const BleDevice device = *it;
            bool known = false;
            // Reports are matched by id. A device seen again is skipped, so its entry keeps the
            // name and RSSI of the first report.
            for (const BleDevice& d : s->devices)
                known = known || d.id == device.id;
            if (known)
                continue;
            s->devices.append(device);
            s->redraw();
            s->addLog(QStringLiteral("发现设备: ") + device.name + QStringLiteral(" (") + device.id +
                      QStringLiteral(") RSSI: ") + QString::number(device.rssi));
        }
    } catch (const std::exception& e) {
        if (s)
            s->addLog(QStringLiteral("扫描错误: ") + QString::fromUtf8(e.what()));
    }
    if (!s)
        co_return;
    // Reached after a scan error too; a flag left set would make the guard at the top refuse every
    // later scan.
    s->isScanning = false;
    s->addLog(QStringLiteral("扫描完成，共发现 ") + QString::number(s->devices.size()) + QStringLiteral(" 个设备"));
}

QCoro::Task<> RcspLinkOps::stopScan()
{
    QPointer<RcspConsoleState> s(m_state);
    std::shared_ptr<JieliRcspService> link = s->link;
    co_await link->stopScan();
    if (!s)
        co_return;
    s->isScanning = false;
    s->addLog(QStringLiteral("已停止扫描"));
}

// The device is taken by value because the quick test passes an element of the devices list, and a
// new scan clears that list while this coroutine may be suspended.
QCoro::Task<> RcspLinkOps::connectDevice(BleDevice device)
{
    QPointer<RcspLinkOps> self(this);
    QPointer<RcspConsoleState> s(m_state);
    if (s->isScanning) {
        co_await stopScan();
        if (!self)
            co_return;
    }
    s->addLog(QStringLiteral("正在连接设备: ") + device.name);
    // Set before the attempt so the card can name the device while connecting; a failed attempt
    // leaves it selected.
    s->selectedDevice = device;
    s->secondaryAuthResult.reset();
    s->redraw();
    std::shared_ptr<JieliRcspService> link = s->link;
    const Result<Void> result = co_await link->connect(device, s->secondaryAuthEnabled);
    if (!self)
        co_return;
    if (result.isErr()) {
        s->addLog(QStringLiteral("❌ 连接失败: ") + result.error().message());
        co_return;
    }
    s->addLog(QStringLiteral("✅ 设备连接成功"));
    if (const auto& info = link->deviceInfo())
        for (const QString& line : rcsp_console::deviceInfoLines(*info))
            s->addLog(line);
    co_await showMtuAndDleInfo();
    if (!self)
        co_return;
    // Detached, so the connect counts as finished once the link is up and its caller does not wait
    // for the storage reads.
    detach(m_storage->fetchAllAfterConnect());
}

QCoro::Task<> RcspLinkOps::showMtuAndDleInfo()
{
    for (const QString& line : rcsp_console::mtuLines(m_state->link->mtuSize()))
        m_state->addLog(line);
    // Nothing here waits; this statement makes the function a coroutine, so it can be awaited like
    // the others.
    co_return;
}

QCoro::Task<> RcspLinkOps::disconnectDevice()
{
    QPointer<RcspConsoleState> s(m_state);
    s->addLog(QStringLiteral("正在断开设备..."));
    std::shared_ptr<JieliRcspService> link = s->link;
    co_await link->disconnect();
    if (!s)
        co_return;
    // Drops what belonged to the device once the link is down. The scanned devices stay, so
    // another connect needs no new scan.
    s->selectedDevice.reset();
    s->totalSpace.reset();
    s->freeSpace.reset();
    s->secondaryAuthResult.reset();
    s->files.clear();
    s->redraw();
    s->addLog(QStringLiteral("设备已断开"));
}

QCoro::Task<> RcspLinkOps::performSecondaryAuth()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->isReady()) {
        s->addLog(QStringLiteral("❌ 设备未就绪，无法执行二次认证"));
        co_return;
    }
    s->isAuthenticating = true;
    s->secondaryAuthResult.reset();
    s->addLog(QStringLiteral("🔐 开始执行二次认证..."));
    std::shared_ptr<JieliRcspService> link = s->link;
    const Result<bool> result = co_await link->authenticateDevice();
    if (!s)
        co_return;
    if (result.isErr()) {
        // An error and a refusal both store false and differ only in the log; an empty result
        // means that no verdict has been reached.
        s->secondaryAuthResult = false;
        s->addLog(QStringLiteral("❌ 二次认证失败: ") + result.error().message());
    } else {
        s->secondaryAuthResult = result.value();
        s->addLog(result.value() ? QStringLiteral("✅ 二次认证成功!") : QStringLiteral("❌ 二次认证返回失败"));
    }
    s->isAuthenticating = false;
    s->redraw();
}

QCoro::Task<> RcspLinkOps::runQuickTest()
{
    ConsoleQuickTest test;
    // The scan runs on while the test waits.
    test.startScan = [this] {
        detach(startScan());
        // An already finished task satisfies the hook. The inner lambda captures nothing, so its
        // coroutine does not depend on the temporary closure.
        return []() -> QCoro::Task<> { co_return; }();
    };
    test.stopScan = [this] { return stopScan(); };
    test.connectFirst = [this]() -> std::optional<QCoro::Task<>> {
        // The list is read when the hook runs, not when it is set up, so it holds what the scan
        // has found by then. No task means there was nothing to connect to.
        if (m_state->devices.isEmpty())
            return std::nullopt;
        return connectDevice(m_state->devices.first());
    };
    test.afterSettle = [this] {
        // A failed connect also returns normally, so the link itself is asked whether reading the
        // storage makes sense.
        if (!m_state->isReady())
            return []() -> QCoro::Task<> { co_return; }();
        return m_storage->getStorageDevices();
    };
    return runConsoleQuickTest(this, &m_state->log, std::move(test), quickScanTime, quickSettleTime);
}

} // namespace vemora
