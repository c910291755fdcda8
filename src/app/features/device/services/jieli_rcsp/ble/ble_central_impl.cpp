/*
 * Drives a BLE radio for scanning and for one RCSP link at a time: adapter state, found devices,
 * connection, notifications and chunked writes. Scan results pass from the radio through
 * handleScanResults into a ScanChannel, whose listeners feed the generators returned by startScan.
 * A connection finds the service and its two characteristics, subscribes to notifications and
 * settles the MTU before it is reported as connected. Since coroutines can be overtaken or outlive
 * the object while they wait, they hold a QPointer to it and compare generation counters
 * afterwards. After dispose() the object's state and data signals stay silent.
 */
#include "features/device/services/jieli_rcsp/ble/ble_central_impl.h"

#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

namespace vemora::rcsp {

namespace {
const QString kTag = QStringLiteral("vmr:BleCentral: ");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString propertyLine(const BleCharacteristicInfo& c)
{
    return QStringLiteral("  特征属性: write=%1, writeNoResp=%2, read=%3, notify=%4, indicate=%5")
        .arg(boolText(c.write), boolText(c.writeWithoutResponse), boolText(c.read), boolText(c.notify),
             boolText(c.indicate));
}

QString radioStateName(BleRadioConnectionState state)
{
    switch (state) {
    case BleRadioConnectionState::disconnected: return QStringLiteral("disconnected");
    case BleRadioConnectionState::connecting: return QStringLiteral("connecting");
    case BleRadioConnectionState::connected: return QStringLiteral("connected");
    case BleRadioConnectionState::disconnecting: return QStringLiteral("disconnecting");
    }
    // Reached only for a value outside the enum; the log then shows an empty name.
    return {};
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }
} // namespace

// ---------------------------------------------------------------- scan channel

std::shared_ptr<ScanListener> ScanChannel::listen()
{
    auto listener = std::make_shared<ScanListener>();
    // A listener on a closed channel is closed at once and without an error, so the reading loop
    // in startScan ends instead of waiting for devices that cannot come.
    if (closed)
        listener->close(std::nullopt);
    // The channel keeps weak references and the reader owns its listener. Dropping the reader is
    // enough to stop listening; add() and close() skip expired entries.
    listeners.push_back(listener);
    return listener;
}

void ScanChannel::add(const BleDevice& device)
{
    if (closed)
        return;
    const auto current = listeners; // a listener may stop listening while being fed
    for (const auto& weak : current) {
        if (auto listener = weak.lock())
            listener->push(device);
    }
}

void ScanChannel::close(std::optional<QString> failure)
{
    // Only the first close counts, so a failure passed to a later one does not reach the
    // listeners.
    if (closed)
        return;
    // Set before the listeners are told, so a close() or listen() made from inside the loop
    // already sees the channel as closed.
    closed = true;
    const auto current = listeners;
    for (const auto& weak : current) {
        if (auto listener = weak.lock())
            listener->close(failure);
    }
}

// ---------------------------------------------------------------- central

BleCentralImpl::BleCentralImpl(BleRadio* radio, QObject* parent) : BleCentralImpl(radio, Timing{}, parent) {}

BleCentralImpl::BleCentralImpl(BleRadio* radio, Timing timing, QObject* parent)
    : BleManager(parent), m_radio(radio), m_timing(timing)
{
    // Without a radio the object still works as a stub: hasAdapter() is false, getAdapterState()
    // answers off, and connect() and write() throw.
    if (!m_radio)
        return;
    m_radio->setVerboseLogging(false);
    QObject::connect(m_radio, &BleRadio::adapterStateChanged, this, [this](BleRadioAdapterState state) {
        const BleAdapterState mapped = mapAdapterState(state);
        // Several radio states map to off, so a change from unknown to unavailable is no change
        // for listeners and emits nothing.
        if (m_lastAdapterState == mapped)
            return;
        m_lastAdapterState = mapped;
        if (!m_channelsClosed)
            emit adapterStateChanged(mapped);
    });
    // Records the starting state without a signal, so the first adapterStateChanged reports a real
    // change from it.
    m_lastAdapterState = mapAdapterState(m_radio->adapterState());
}

BleCentralImpl::~BleCentralImpl()
{
    cancelScanSubscriptions();
    cancelLinkSubscriptions();
    // Closing the channel ends the scan generators still waiting on it. Their reading loop uses
    // only its own listener, so it can finish after this object is gone.
    if (m_scanChannel)
        m_scanChannel->close();
}

void BleCentralImpl::logLine(const QString& message) const { vemora::log.i(kTag + message); }

BleAdapterState BleCentralImpl::mapAdapterState(BleRadioAdapterState state)
{
    switch (state) {
    case BleRadioAdapterState::on: return BleAdapterState::on;
    case BleRadioAdapterState::unauthorized: return BleAdapterState::unauthorized;
    // Every state other than on and unauthorized, unknown included, is reported as off. Code that
    // must tell unknown apart has to look at the radio state, as getAdapterState does.
    default: return BleAdapterState::off;
    }
}

// Brings UUIDs into one lower-case form so they can be compared as text. "AE01", "0xae01" and
// "{0000AE01-0000-1000-8000-00805F9B34FB}" all become "0000ae01-0000-1000-8000-00805f9b34fb". Text
// of another length is returned without validation.
QString BleCentralImpl::normalizeUuid(const QString& uuid)
{
    QString text = uuid.trimmed().toLower();
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))
        text = text.mid(1, text.size() - 2);
    if (text.startsWith(QStringLiteral("0x")))
        text = text.mid(2);
    static const QString base = QStringLiteral("-0000-1000-8000-00805f9b34fb");
    if (text.size() == 4)
        return QStringLiteral("0000") + text + base;
    if (text.size() == 8)
        return text + base;
    return text;
}

std::optional<QString> BleCentralImpl::parseMacFromManufacturerData(const QByteArray& data)
{
    // The address occupies bytes 5 to 10, so at least 11 bytes are needed.
    if (data.size() < 11)
        return std::nullopt;
    QStringList parts;
    // Bytes 0A 1B 2C 3D 4E 5F give "0A:1B:2C:3D:4E:5F". The unsigned cast keeps a byte such as
    // 0xF0 from being formatted as a negative number.
    for (int i = 5; i <= 10; ++i)
        parts << QStringLiteral("%1").arg(static_cast<unsigned char>(data[i]), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

std::optional<int> BleCentralImpl::parsePidFromManufacturerData(const QByteArray& data)
{
    if (data.size() < 4)
        return std::nullopt;
    // The id is stored low byte first: byte 2 = 0x34 and byte 3 = 0x12 give 18 * 256 + 52 = 4660,
    // which is 0x1234.
    return static_cast<unsigned char>(data[3]) * 256 + static_cast<unsigned char>(data[2]);
}

bool BleCentralImpl::matchesNameKeywords(const QString& name, const QStringList& keywords)
{
    // No keywords means no filter. A list that holds only empty strings is different and matches
    // nothing.
    if (keywords.isEmpty())
        return true;
    for (const QString& keyword : keywords) {
        // Empty keywords are skipped because contains() is true for an empty string, and one of
        // them would let every name through.
        if (!keyword.isEmpty() && name.contains(keyword, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QCoro::Task<std::optional<BleRadioAdapterState>>
BleCentralImpl::waitForAdapterState(bool (*accept)(BleRadioAdapterState), std::chrono::milliseconds limit)
{
    QPointer<BleRadio> radio = m_radio;
    if (!radio)
        co_return std::nullopt;
    // The signal reports changes only, so a state that is already acceptable has to be returned
    // here or the wait would run into its limit.
    if (accept(radio->adapterState()))
        co_return radio->adapterState();
    // Completed once by the first accepted state; the connection ends with the wait.
    Completer<BleRadioAdapterState> found;
    // The radio is the context of this connection, and after the wait only local variables are
    // used, so the coroutine can finish even if the central is destroyed meanwhile.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(radio, &BleRadio::adapterStateChanged, radio,
                                   [found, accept](BleRadioAdapterState state) mutable {
                                       // States that are not accepted leave the wait running; the
                                       // adapter may pass through several of them first.
                                       if (accept(state))
                                           found.complete(state);
                                   });
    const auto state = co_await found.wait(limit);
    // Also reached after a timeout, when no state is returned, so an unsuccessful wait leaves no
    // connection behind on the radio.
    QObject::disconnect(*connection);
    co_return state;
}

// ---------------------------------------------------------------- scanning

QCoro::AsyncGenerator<BleDevice> BleCentralImpl::startScan(QStringList nameKeywords)
{
    QPointer<BleCentralImpl> self(this);
    logLine(QStringLiteral("开始扫描设备 (持续模式，直到手动停止)..."));
    if (!nameKeywords.isEmpty())
        logLine(QStringLiteral("过滤关键字: [") + nameKeywords.join(QStringLiteral(", ")) + QLatin1Char(']'));

    std::shared_ptr<ScanListener> listener;
    // Sharing needs a running radio scan and an open channel. The keywords of the running scan
    // stay in force here; those of this call are not applied.
    if (m_radio && m_radio->isScanning() && m_scanChannel && !m_scanChannel->closed) {
        // Shares the running scan: what it found so far, then what it finds.
        logLine(QStringLiteral("扫描已在进行中，返回当前扫描流 (已发现 %1 个设备)").arg(m_discovered.size()));
        listener = m_scanChannel->listen();
        std::deque<BleDevice> found;
        // Replays in the order of discovery, which m_discoveredOrder records. Nothing is awaited
        // between listen() and the swap of the queue, so no device is lost or delivered twice.
        for (const QString& id : m_discoveredOrder)
            found.push_back(m_discovered.value(id));
        found.insert(found.end(), listener->items.begin(), listener->items.end());
        listener->items = std::move(found);
    } else {
        // Named, not made inside the co_await (see tryApiCall).
        const auto isOn = [](BleRadioAdapterState s) { return s == BleRadioAdapterState::on; };
        const auto on = co_await waitForAdapterState(isOn, m_timing.adapterOnWait);
        // The central may have been destroyed during the wait, so members are off limits until
        // this check has passed.
        if (!self)
            co_return;
        if (!on) {
            // The wait also returns nothing when there is no radio, and that is not a timeout, so
            // only the error is raised then.
            if (m_radio)
                logLine(QStringLiteral("等待蓝牙开启超时"));
            throw BleError("蓝牙未就绪");
        }
        logLine(QStringLiteral("蓝牙适配器就绪"));
        // handleScanResults ignores ids it already knows. Without this reset, devices found by an
        // earlier scan would not be announced again.
        m_discovered.clear();
        m_discoveredOrder.clear();
        cancelScanSubscriptions();
        // Listeners still reading the previous channel are ended, as nothing will feed that
        // channel any more.
        if (m_scanChannel)
            m_scanChannel->close();

        auto channel = std::make_shared<ScanChannel>();
        m_scanChannel = channel;
        // Callbacks keep this number and compare it with the member. A later startScan or stopScan
        // raises it, which makes callbacks of the older scan harmless.
        const int generation = ++m_scanGeneration;
        // Listening and subscribing both come before the radio starts, so the first results
        // already have a place to go.
        listener = channel->listen();

        m_scanResultsSubscription =
            QObject::connect(m_radio, &BleRadio::scanResultsChanged, this,
                             [this, generation, nameKeywords](const QList<BleScanResult>& results) {
                                 handleScanResults(generation, nameKeywords, results);
                             });
        m_scanErrorSubscription = QObject::connect(m_radio, &BleRadio::scanFailed, this,
                                                   [this, generation](const QString& error) {
                                                       if (generation == m_scanGeneration)
                                                           logLine(QStringLiteral("扫描错误: ") + error);
                                                   });
        // Watches the platform scan: once it ran and then ended by itself, this
        // scan's stream ends too.
        auto seenScanning = std::make_shared<bool>(false);
        m_scanningWatch = QObject::connect(
            m_radio, &BleRadio::scanningChanged, this, [this, generation, seenScanning, channel](bool scanning) {
                if (scanning) {
                    *seenScanning = true;
                    return;
                }
                // A "not scanning" report that comes before the scan has been seen running belongs
                // to the start-up or an earlier scan, and must not end this one.
                if (!*seenScanning)
                    return;
                *seenScanning = false;
                // Results are cut off at once, while the channel stays open for the grace period
                // so readers can take what is still queued.
                if (m_scanResultsSubscription && generation == m_scanGeneration) {
                    QObject::disconnect(m_scanResultsSubscription);
                    m_scanResultsSubscription = {};
                }
                if (generation != m_scanGeneration)
                    return;
                QPointer<BleCentralImpl> guard(this);
                QTimer::singleShot(m_timing.scanEndGrace, this, [guard, generation, channel] {
                    // During the grace period the central may have gone, or stopScan or a new scan
                    // may have taken over. Then the clean-up is theirs.
                    if (!guard || generation != guard->m_scanGeneration)
                        return;
                    guard->logLine(QStringLiteral("扫描已停止"));
                    if (guard->m_scanChannel == channel) {
                        guard->cancelScanSubscriptions();
                        // The member is cleared before the channel is closed through the captured
                        // pointer, so whoever reacts to the end finds no channel to share.
                        guard->m_scanChannel.reset();
                    }
                    channel->close();
                });
            });

        std::optional<QString> startError;
        // The error is kept as text so that the check for self comes first, before anything
        // touches a member.
        try {
            co_await m_radio->startScan(nameKeywords, {}, true, std::chrono::milliseconds(0));
        } catch (const std::exception& e) {
            startError = errorText(e);
        }
        if (!self)
            co_return;
        if (startError) {
            logLine(QStringLiteral("启动扫描失败: ") + *startError);
            // The failure travels through the channel: the loop below hands out queued devices and
            // then throws the text as BleError. The closed channel also fails the sharing test of
            // the next startScan.
            channel->close(startError);
        } else {
            *seenScanning = *seenScanning || (m_radio && m_radio->isScanning());
            logLine(QStringLiteral("持续扫描已启动，等待设备..."));
        }
    }

    for (;;) {
        // Queued devices are emptied before the closed flag is looked at, so devices found just
        // before the end or an error still reach the caller.
        while (!listener->items.empty()) {
            // Copied and removed before the yield, because new devices can be queued while the
            // generator is suspended.
            BleDevice device = listener->items.front();
            listener->items.pop_front();
            co_yield device;
        }
        if (listener->closed) {
            if (listener->error)
                throw BleError(listener->error->toStdString());
            co_return;
        }
        // A completer finishes once, so each round needs a new one. There is no suspension between
        // finding the queue empty and setting the waker, so an arriving device cannot slip in
        // between unnoticed.
        Completer<bool> wake;
        listener->waker = wake;
        co_await wake.wait();
    }
}

void BleCentralImpl::handleScanResults(int generation, const QStringList& keywords, const QList<BleScanResult>& results)
{
    // Drops results of a scan that has since been stopped or replaced.
    if (generation != m_scanGeneration)
        return;
    for (const BleScanResult& result : results) {
        // A device is announced once per scan, with the values of its first accepted result; later
        // RSSI readings do not update it.
        if (m_discovered.contains(result.id))
            continue;
        const QString name = result.name;
        // A nameless result is not recorded as discovered, so the device is still picked up when a
        // later result carries its name.
        if (name.isEmpty())
            continue;
        if (!matchesNameKeywords(name, keywords))
            continue;
        BleDevice device;
        device.id = result.id;
        device.name = name;
        device.rssi = result.rssi;
        // The vendor, product and address fields are filled only from data filed under this
        // company id. Data of 4 to 10 bytes yields a product id but no address.
        const auto data = result.manufacturerData.constFind(quint16(rcsp_gatt::companyId));
        if (data != result.manufacturerData.constEnd()) {
            device.vid = rcsp_gatt::companyId;
            device.pid = parsePidFromManufacturerData(*data);
            device.mac = parseMacFromManufacturerData(*data);
        }
        // Stored before it is sent out, so that a listener joining from now on gets the device
        // through the replay.
        m_discovered.insert(device.id, device);
        m_discoveredOrder.append(device.id);
        logLine(QStringLiteral("发现设备: %1 (%2), MAC: %3, RSSI: %4")
                    .arg(name, device.id, device.mac.value_or(QStringLiteral("null")))
                    .arg(device.rssi));
        if (m_scanChannel)
            m_scanChannel->add(device);
    }
}

void BleCentralImpl::cancelScanSubscriptions()
{
    QObject::disconnect(m_scanResultsSubscription);
    QObject::disconnect(m_scanErrorSubscription);
    QObject::disconnect(m_scanningWatch);
    // Disconnecting an empty handle does nothing, so this may be called repeatedly. The reset
    // matters to the scan watch, which tests whether the results subscription still exists.
    m_scanResultsSubscription = {};
    m_scanErrorSubscription = {};
    m_scanningWatch = {};
}

QCoro::Task<> BleCentralImpl::stopScan()
{
    QPointer<BleCentralImpl> self(this);
    // Raised before the radio is asked to stop, so results and the end-of-scan report that arrive
    // during the wait are ignored.
    ++m_scanGeneration;
    logLine(QStringLiteral("停止扫描"));
    // A radio error is held back until the local clean-up is done, so listeners end and the device
    // list is emptied even when the stop failed.
    std::optional<QString> failure;
    if (m_radio) {
        try {
            co_await m_radio->stopScan();
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
    }
    if (!self)
        co_return;
    cancelScanSubscriptions();
    if (m_scanChannel) {
        // Taken out of the member before closing, so code that reacts to the closing does not find
        // the old channel there.
        auto channel = std::move(m_scanChannel);
        m_scanChannel.reset();
        channel->close();
    }
    m_discovered.clear();
    m_discoveredOrder.clear();
    if (failure)
        throw BleError(failure->toStdString());
}

QCoro::Task<BleAdapterState> BleCentralImpl::getAdapterState()
{
    if (!m_radio)
        co_return BleAdapterState::off;
    const BleRadioAdapterState now = m_radio->adapterState();
    // Only unknown is worth waiting on, since the radio may not have reported yet; every other
    // state is a final answer.
    if (now != BleRadioAdapterState::unknown)
        co_return mapAdapterState(now);
    // Named, not made inside the co_await (see tryApiCall).
    const auto isKnown = [](BleRadioAdapterState s) { return s != BleRadioAdapterState::unknown; };
    const auto known = co_await waitForAdapterState(isKnown, m_timing.adapterStateWait);
    // A radio that stays unknown for the whole wait is reported as off.
    co_return known ? mapAdapterState(*known) : BleAdapterState::off;
}

bool BleCentralImpl::hasAdapter() const
{
    // An adapter that is switched off still counts as present; only unavailable means there is
    // none.
    return m_radio && m_radio->adapterState() != BleRadioAdapterState::unavailable;
}

// No permission request is made here, so this completes at once with granted.
QCoro::Task<BlePermissionStatus> BleCentralImpl::ensureScanPermissions() { co_return BlePermissionStatus::granted; }

// ---------------------------------------------------------------- connection

void BleCentralImpl::updateConnectionState(BleConnectionState state)
{
    // The state is stored even when the signals are closed, so handleDisconnection still sees the
    // right one.
    m_connectionState = state;
    if (!m_channelsClosed)
        emit connectionStateChanged(state);
}

QCoro::Task<> BleCentralImpl::connect(BleDevice device)
{
    QPointer<BleCentralImpl> self(this);
    // disconnect() and a newer connect() take the link over: from then on this
    // attempt leaves the subscriptions, the device and the clean-up to them.
    const int generation = ++m_connectGeneration;
    // Also true when the object is gone, so it is tested before members are used after a wait.
    auto superseded = [self, generation] {
        return !self || generation != self->m_connectGeneration;
    };
    logLine(QStringLiteral("连接设备: ") + device.name);
    updateConnectionState(BleConnectionState::connecting);

    QString lastError;
    for (int attempt = 1; attempt <= connectAttempts; ++attempt) {
        logLine(QStringLiteral("连接尝试 %1/%2").arg(attempt).arg(connectAttempts));
        // The error text is carried out of the catch block because co_await is not allowed inside
        // a handler, and the clean-up below has to wait for the radio.
        std::optional<QString> failure;
        bool platformConnected = false;
        try {
            QPointer<BleRadio> radio = m_radio;
            if (!radio)
                throw BleError("蓝牙不可用");
            // Set before the wait so that a disconnect() during the attempt knows which device to
            // let go.
            m_platformDevice = device.id;
            co_await radio->connectToDevice(device.id, m_timing.connectTimeout);
            platformConnected = true;
            if (superseded() || !radio)
                throw BleError("连接已取消");
            // The link can drop between the radio finishing the connection and this coroutine
            // resuming.
            if (!radio->isConnected(device.id))
                throw BleError("连接后设备已断开");

            // A subscription of an earlier connection would deliver every event twice.
            cancelLinkSubscriptions();
            const QString id = device.id;
            m_connectionStateSubscription = QObject::connect(
                radio, &BleRadio::connectionStateChanged, this,
                [this, id](const QString& changedId, BleRadioConnectionState state) {
                    // The radio reports every device through one signal, so other ids are filtered
                    // out. The comparison with m_platformDevice ignores a late report about a
                    // device this object has already given up.
                    if (changedId != id)
                        return;
                    logLine(QStringLiteral("连接状态变化: ") + radioStateName(state));
                    if (state == BleRadioConnectionState::disconnected && m_platformDevice == id)
                        handleDisconnection();
                });

            logLine(QStringLiteral("发现服务..."));
            const QList<BleServiceInfo> services = co_await radio->discoverServices(device.id);
            if (superseded() || !radio)
                throw BleError("连接已取消");
            const QString serviceFull = normalizeUuid(rcsp_gatt::serviceUuid);
            // Points into the local services list, so it is valid only inside this try block.
            const BleServiceInfo* service = nullptr;
            for (const auto& s : services) {
                if (normalizeUuid(s.uuid) == serviceFull) {
                    service = &s;
                    break;
                }
            }
            // The error lists the UUIDs the device did offer, which shows whether it is the wrong
            // device or an unexpected service.
            if (!service) {
                QStringList uuids;
                for (const auto& s : services)
                    uuids << s.uuid;
                throw BleError(QStringLiteral("未找到 RCSP 服务。设备提供的服务: [%1]。期望: %2")
                                   .arg(uuids.join(QStringLiteral(", ")), rcsp_gatt::serviceUuid)
                                   .toStdString());
            }
            logLine(QStringLiteral("找到 RCSP 服务"));
            // The UUID is kept as the radio spelled it, since later calls pass it back to the
            // radio; the normalized form serves comparison only.
            m_serviceUuid = service->uuid;
            // Cleared first so that a characteristic left from an earlier attempt cannot satisfy
            // the checks below.
            m_writeCharacteristic.reset();
            m_notifyCharacteristic.reset();
            const QString writeFull = normalizeUuid(rcsp_gatt::writeUuid);
            const QString notifyFull = normalizeUuid(rcsp_gatt::notifyUuid);
            for (const auto& c : service->characteristics) {
                const QString uuid = normalizeUuid(c.uuid);
                if (uuid == writeFull) {
                    m_writeCharacteristic = c;
                    logLine(QStringLiteral("找到写特征: ") + c.uuid);
                    logLine(propertyLine(c));
                } else if (uuid == notifyFull) {
                    m_notifyCharacteristic = c;
                    logLine(QStringLiteral("找到通知特征: ") + c.uuid);
                    logLine(propertyLine(c));
                }
            }
            if (!m_writeCharacteristic)
                throw BleError("未找到写特征 (ae01)");
            if (!m_notifyCharacteristic)
                throw BleError("未找到通知特征 (ae02)");

            logLine(QStringLiteral("订阅通知特征"));
            // Copied because a disconnection during the wait runs cleanup(), which resets
            // m_notifyCharacteristic.
            const QString notifyUuid = m_notifyCharacteristic->uuid;
            co_await radio->setNotifyValue(device.id, m_serviceUuid, notifyUuid, true);
            if (superseded() || !radio)
                throw BleError("连接已取消");
            m_notificationSubscription = QObject::connect(
                radio, &BleRadio::characteristicValueReceived, this,
                [this, id, notifyFull](const QString& fromId, const QString& uuid, const QByteArray& value) {
                    if (fromId != id || normalizeUuid(uuid) != notifyFull || m_channelsClosed)
                        return;
                    // Building the array from pointer and size copies the bytes, so receivers do
                    // not share the radio's buffer.
                    emit dataReceived(QByteArray(value.constData(), value.size()));
                });

            // The MTU is settled before connected is announced, so a listener that starts writing
            // on that signal already gets the final chunk size.
            const int mtu = co_await requestMtu();
            if (superseded())
                throw BleError("连接已取消");
            m_mtu = mtu;
            m_connectedDevice = device;
            updateConnectionState(BleConnectionState::connected);
            logLine(QStringLiteral("连接成功, MTU: %1").arg(m_mtu));
            co_return;
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        // The success path has returned by now, so failure is set here. With the object gone, no
        // member may be touched and only the error remains.
        if (!self)
            throw BleError(failure->toStdString());
        if (superseded()) {
            // The link belongs to whoever took it over. Only a platform
            // connection this attempt brought up to another device, which
            // nobody uses now, is let go.
            logLine(QStringLiteral("连接尝试 %1 已被取代: %2").arg(attempt).arg(*failure));
            QPointer<BleRadio> radio = m_radio;
            // If a newer connect() targets the same device, the link is left for it. An empty
            // m_platformDevice also differs from the id, so a link that came up after disconnect()
            // had finished is dropped.
            if (platformConnected && radio && m_platformDevice != device.id && radio->isConnected(device.id)) {
                try {
                    co_await radio->disconnectDevice(device.id);
                } catch (...) {
                }
            }
            throw BleError(failure->toStdString());
        }
        logLine(QStringLiteral("连接尝试 %1 失败: %2").arg(attempt).arg(*failure));
        lastError = *failure;
        cancelLinkSubscriptions();
        // A half-built link is closed before the next attempt. Errors are ignored, as the link may
        // already be down.
        if (m_radio && m_platformDevice) {
            try {
                co_await m_radio->disconnectDevice(*m_platformDevice);
            } catch (...) {
            }
            if (superseded())
                throw BleError(lastError.toStdString());
        }
    }
    // Runs after the last attempt failed; until then the state stays connecting. The fields are
    // cleared before the signal, so its listeners find no device left, and the caller gets the
    // last attempt's error.
    cleanup();
    updateConnectionState(BleConnectionState::disconnected);
    throw BleError(lastError.toStdString());
}

// Returns an MTU of at least 20. An answer of 247 gives 247 and an answer of 5 gives 20. If the
// request throws, the radio's current value is used: 0 or less becomes 23, and 20 or less becomes
// 20.
QCoro::Task<int> BleCentralImpl::requestMtu()
{
    QPointer<BleRadio> radio = m_radio;
    if (!m_platformDevice || !radio)
        co_return 20;
    const QString id = *m_platformDevice;
    // An answer that comes after the link changed hands is not stored.
    QPointer<BleCentralImpl> self(this);
    const int generation = m_connectGeneration;
    auto current = [self, generation] {
        return self && generation == self->m_connectGeneration;
    };
    try {
        const int mtu = co_await radio->requestMtu(id, maxMtu);
        // An answer below the smallest MTU is no answer: never write empty chunks.
        const int floored = qMax(mtu, 20);
        // The value is returned in either case, but stored only while this link is still the
        // current one.
        if (current())
            m_mtu = floored;
        logLine(QStringLiteral("MTU 协商结果: %1").arg(floored));
        co_return floored;
    } catch (const std::exception& e) {
        if (self)
            logLine(QStringLiteral("MTU 协商失败: ") + errorText(e));
    }
    // The radio may have been destroyed during the request; 0 then leads to the fallback value
    // below.
    int platformMtu = radio ? radio->currentMtu(id) : 0;
    if (platformMtu <= 0)
        platformMtu = 23;
    if (platformMtu < 21)
        co_return 20;
    if (!current())
        co_return platformMtu;
    m_mtu = platformMtu;
    logLine(QStringLiteral("使用系统自动协商的 MTU: %1").arg(platformMtu));
    co_return platformMtu;
}

int BleCentralImpl::mtuSize() const { return qBound(0, m_mtu, maxMtu); }

QCoro::Task<> BleCentralImpl::write(QByteArray data)
{
    QPointer<BleRadio> radio = m_radio;
    if (!m_writeCharacteristic || !m_platformDevice || !radio)
        throw BleError("未连接设备或写特征不可用");
    // The acknowledged form is used whenever the characteristic supports it, and the
    // unacknowledged form otherwise.
    const bool withResponse = m_writeCharacteristic->write;
    // Copies, because a disconnection between two chunks runs cleanup() and resets the members.
    const QString id = *m_platformDevice;
    const QString service = m_serviceUuid;
    const QString characteristic = m_writeCharacteristic->uuid;
    // The smallest MTU is 20: chunks are never empty.
    const int chunk = qBound(17, qMax(m_mtu, 20) - 3, 512);
    // A chunk is the MTU less 3 bytes, kept between 17 and 512: an MTU of 247 gives 244, 20 gives
    // 17 and 517 gives 512.
    try {
        // Empty data also takes this path and is sent as one empty write; the loop below would
        // send nothing.
        if (data.size() <= chunk) {
            co_await radio->writeCharacteristic(id, service, characteristic, data, withResponse);
            co_return;
        }
        // With a chunk of 244, 500 bytes go out as 244, 244 and 12. Awaiting each write keeps the
        // pieces in order. If one fails, the earlier ones have already been sent.
        for (qsizetype at = 0; at < data.size(); at += chunk) {
            if (!radio)
                throw BleError("未连接设备或写特征不可用");
            co_await radio->writeCharacteristic(id, service, characteristic, data.mid(at, chunk), withResponse);
        }
    } catch (const BleError&) {
        // Passed on unchanged. The handler below turns other standard exceptions into BleError, so
        // callers have one type to catch.
        throw;
    } catch (const std::exception& e) {
        throw BleError(e.what());
    }
}

void BleCentralImpl::cancelLinkSubscriptions()
{
    QObject::disconnect(m_notificationSubscription);
    QObject::disconnect(m_connectionStateSubscription);
    m_notificationSubscription = {};
    m_connectionStateSubscription = {};
}

QCoro::Task<> BleCentralImpl::disconnect()
{
    QPointer<BleCentralImpl> self(this);
    // A connect still running stops at its next step; a newer connect started
    // while this one waits keeps what it set up.
    const int generation = ++m_connectGeneration;
    logLine(QStringLiteral("断开连接"));
    updateConnectionState(BleConnectionState::disconnecting);
    // Cut before the link is closed, so the disconnection requested here does not come back
    // through handleDisconnection.
    cancelLinkSubscriptions();
    QPointer<BleRadio> radio = m_radio;
    // The device, service and characteristic are copied because a newer connect() can replace the
    // members during the waits below.
    const auto device = m_platformDevice;
    const auto notify = m_notifyCharacteristic;
    const QString service = m_serviceUuid;
    if (radio && device) {
        if (notify) {
            try {
                // Notifications are switched off while the link is still up. A failure is ignored,
                // since the link is closed next anyway.
                co_await radio->setNotifyValue(*device, service, notify->uuid, false);
            } catch (...) {
            }
        }
        try {
            if (radio)
                co_await radio->disconnectDevice(*device);
        } catch (const std::exception& e) {
            if (self)
                logLine(QStringLiteral("断开连接异常: ") + errorText(e));
        }
    }
    // If another connect() or disconnect() has started since, the fields and the final state
    // signal are left to it.
    if (!self || generation != m_connectGeneration)
        co_return;
    cleanup();
    updateConnectionState(BleConnectionState::disconnected);
}

void BleCentralImpl::handleDisconnection()
{
    // Handles a loss the application did not ask for. A repeated report, or one during a requested
    // disconnect, is ignored so that disconnected is not announced twice.
    if (m_connectionState == BleConnectionState::disconnected ||
        m_connectionState == BleConnectionState::disconnecting)
        return;
    logLine(QStringLiteral("设备断开连接"));
    cleanup();
    updateConnectionState(BleConnectionState::disconnected);
}

void BleCentralImpl::cleanup()
{
    // Once these are reset, write() refuses to send. Subscriptions and the connection state are
    // not touched; callers deal with those themselves.
    m_writeCharacteristic.reset();
    m_notifyCharacteristic.reset();
    m_platformDevice.reset();
    m_connectedDevice.reset();
    // Back to the smallest MTU, so a size negotiated with the previous device is not used for the
    // next.
    m_mtu = 20;
}

QCoro::Task<> BleCentralImpl::dispose()
{
    QPointer<BleCentralImpl> self(this);
    try {
        // stopScan() can throw after its own clean-up; that is swallowed so the link is still
        // closed.
        co_await stopScan();
    } catch (...) {
    }
    if (!self)
        co_return;
    co_await disconnect();
    if (!self)
        co_return;
    // Set last, so listeners still receive the disconnected state from the call above. From here
    // on the state and data signals are suppressed.
    m_channelsClosed = true;
}

} // namespace vemora::rcsp
