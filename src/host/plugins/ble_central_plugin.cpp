/*
 * Turns QtBluetooth's signals into coroutines that return normally or throw BleRadioError. A
 * request that has to wait makes a BleOperation, ties the platform's success and error signals to
 * it, starts the platform call and waits in finish(). A scan fills m_seen, where connectToDevice
 * looks for the device. A connect adds a Link to m_links, and discoverServices puts into it the
 * service objects that notifications and writes look up, so those calls must come in that order.
 * After a wait the link or its controller may be gone, hence the QPointers and the repeated
 * lookups.
 */
#include "plugins/ble_central_plugin.h"

#include <QBluetoothUuid>
#include <QCoro/QCoroSignal>
#include <QLowEnergyCharacteristic>
#include <QLoggingCategory>
#include <QLowEnergyDescriptor>
#include <QMetaEnum>
#include <QTimer>

#include <optional>

namespace vemora::host {

namespace {
template<typename E>
QString enumName(E value)
{
    // valueToKey gives null for a value without an enumerator; the number then stands in for the
    // name.
    const char* key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? QString::fromLatin1(key) : QString::number(int(value));
}

// The one spelling used both for the keys of Link::services and for the UUIDs reported to the
// application, so the two can be compared as text. The 16-bit UUID 0x180D becomes
// "0000180d-0000-1000-8000-00805f9b34fb".
QString uuidText(const QBluetoothUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toLower(); }

// Waits for `operation` at most `limit` (0: no limit); throws its error or a time-out.
QCoro::Task<> finish(BleOperation* operation, std::chrono::milliseconds limit, const char* what)
{
    // The operation is a child of the plugin and can be deleted during the wait; its fields must
    // not be read then.
    QPointer<BleOperation> guard(operation);
    // The platform may answer inside the call that started the operation. finished() is emitted
    // once, so waiting for it after that would miss it.
    if (!operation->done) {
        if (limit.count() > 0)
            co_await qCoro(operation, &BleOperation::finished, limit);
        else
            co_await qCoro(operation, &BleOperation::finished);
    }
    if (!guard)
        throw BleRadioError("operation abandoned");
    // A time-out shows as `done` still being false after the wait.
    const bool done = operation->done;
    const QString error = operation->error;
    // Deleted later, as this code may be running inside the operation's own finished(). Once it is
    // gone, its connections go too, and a platform answer that comes after the time-out is
    // dropped.
    operation->deleteLater();
    if (!done)
        throw BleRadioError(std::string(what) + " timed out");
    if (!error.isEmpty())
        throw BleRadioError(error.toStdString());
}
} // namespace

BleCentralPlugin::BleCentralPlugin(QObject* parent) : BleRadio(parent), m_local(std::make_unique<QBluetoothLocalDevice>())
{
    // The state is read afresh instead of being taken from the signal, so that the missing-adapter
    // case is covered as well.
    connect(m_local.get(), &QBluetoothLocalDevice::hostModeStateChanged, this,
            [this](QBluetoothLocalDevice::HostMode) { emit adapterStateChanged(adapterState()); });

    m_agent = new QBluetoothDeviceDiscoveryAgent(this);
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            [this](const QBluetoothDeviceInfo& info) { handleDiscovered(info); });
    // Updates carry a new signal strength or new advertising data and take the same path as a
    // first sighting.
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
            [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { handleDiscovered(info); });
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this, [this] { setScanning(false); });
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::canceled, this, [this] { setScanning(false); });
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            [this](QBluetoothDeviceDiscoveryAgent::Error) {
                // startScan sets m_scanning only after a successful start, so when an idle scanner
                // fails to start, the caller gets the exception and no scanFailed as well. A
                // failure in a running scan has no waiting caller and is reported here.
                if (m_scanning)
                    emit scanFailed(m_agent->errorString());
                setScanning(false);
            });
}

BleCentralPlugin::~BleCentralPlugin()
{
    if (m_agent && m_agent->isActive())
        m_agent->stop();
    // dropLink erases from m_links, so the loop runs over a copy of the keys.
    const auto ids = m_links.keys();
    for (const auto& id : ids)
        dropLink(id);
}

BleRadioAdapterState BleCentralPlugin::adapterState() const
{
    // No adapter at all is not the same as an adapter that is switched off.
    if (!m_local || !m_local->isValid())
        return BleRadioAdapterState::unavailable;
    // Connectable and discoverable both count as on; only the powered-off mode is off.
    return m_local->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BleRadioAdapterState::off
                                                                        : BleRadioAdapterState::on;
}

bool BleCentralPlugin::isScanning() const { return m_scanning; }

// Emits on a real change only. The agent's signals and stopScan can both report the same end of a
// scan, and listeners hear of it once.
void BleCentralPlugin::setScanning(bool scanning)
{
    if (m_scanning == scanning)
        return;
    m_scanning = scanning;
    emit scanningChanged(scanning);
}

// Takes in one sighting and then emits the whole list of devices seen in this scan, so a listener
// can replace its list instead of merging.
void BleCentralPlugin::handleDiscovered(const QBluetoothDeviceInfo& info)
{
    // The configurations are flags: a device with both classic and low-energy radio passes, a
    // classic-only one does not.
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    // Where the platform hides the address, the device's UUID identifies it. This text is the id
    // the application hands back to connectToDevice, and it is the key of both m_seen and m_links.
    const QString id = info.address().isNull() ? info.deviceUuid().toString(QUuid::WithoutBraces)
                                               : info.address().toString();
    // One matching keyword is enough, and case counts: "Band" lets "My Band 2" through but not
    // "band". Empty keywords match nothing, so a list of only empty ones lets no device through,
    // while an empty list lets all of them through.
    if (!m_keywords.isEmpty()) {
        bool passes = false;
        for (const auto& keyword : std::as_const(m_keywords))
            passes = passes || (!keyword.isEmpty() && info.name().contains(keyword));
        if (!passes)
            return;
    }
    // This check has to come before the insert below, which makes the id known. A repeated
    // sighting replaces the stored info but keeps its place: after A, B and A again, the list is
    // A, B with the new data for A.
    if (!m_seen.contains(id))
        m_seenOrder.append(id);
    m_seen.insert(id, info);
    QList<BleScanResult> results;
    for (const auto& seenId : std::as_const(m_seenOrder)) {
        const QBluetoothDeviceInfo& d = m_seen[seenId];
        BleScanResult result;
        result.id = seenId;
        result.name = d.name();
        result.rssi = d.rssi();
        const auto data = d.manufacturerData();
        for (auto it = data.cbegin(); it != data.cend(); ++it)
            result.manufacturerData.insert(it.key(), it.value());
        results.append(result);
    }
    emit scanResultsChanged(results);
}

// Returns once the scan is running, not when it ends; the end is told by scanningChanged. Devices
// are filtered by name alone.
QCoro::Task<> BleCentralPlugin::startScan(QStringList nameKeywords, QStringList, bool, std::chrono::milliseconds timeLimit)
{
    m_keywords = nameKeywords;
    // Devices of the previous scan are forgotten here, also for connectToDevice, which then has to
    // build its device info from the address.
    m_seen.clear();
    m_seenOrder.clear();
    // For Qt a limit of 0 means that the scan runs until it is stopped.
    m_agent->setLowEnergyDiscoveryTimeout(int(timeLimit.count()));
    // The agent may report its failure inside start(): listen first.
    auto* operation = new BleOperation(this);
    auto failed = connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, operation,
                          [this, operation](QBluetoothDeviceDiscoveryAgent::Error) { operation->fail(m_agent->errorString()); });
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    // From here on errors belong to the constructor's handler; the operation only covers the start
    // itself.
    disconnect(failed);
    if (operation->done) {
        const QString error = operation->error;
        operation->deleteLater();
        throw BleRadioError(error.toStdString());
    }
    operation->deleteLater();
    // A start that reported no error but left the agent idle counts as a failure too.
    if (!m_agent->isActive())
        throw BleRadioError(m_agent->errorString().isEmpty() ? std::string("scan did not start")
                                                             : m_agent->errorString().toStdString());
    setScanning(true);
    co_return;
}

QCoro::Task<> BleCentralPlugin::stopScan()
{
    if (m_agent->isActive())
        m_agent->stop();
    // If the agent's canceled signal arrives after this, setScanning finds nothing changed and
    // stays silent.
    setScanning(false);
    co_return;
}

// The pointer leads into m_links and may dangle after an insert or erase there. Code that has
// waited must look the link up again instead of keeping it.
BleCentralPlugin::Link* BleCentralPlugin::link(const QString& id)
{
    auto it = m_links.find(id);
    return it == m_links.end() ? nullptr : &*it;
}

const BleCentralPlugin::Link* BleCentralPlugin::link(const QString& id) const
{
    auto it = m_links.constFind(id);
    return it == m_links.cend() ? nullptr : &*it;
}

// Takes a link down with its services and controller; an unknown id is ignored, so callers need
// not check first.
void BleCentralPlugin::dropLink(const QString& id)
{
    auto it = m_links.find(id);
    if (it == m_links.end())
        return;
    for (auto& service : it->services) {
        if (service)
            service->deleteLater();
    }
    // A connect still waiting for this link fails now instead of at its limit.
    if (it->pendingConnect)
        it->pendingConnect->fail(QStringLiteral("connection replaced"));
    if (it->controller) {
        // The plugin stops listening before it closes the connection, so dropping a link sends no
        // disconnected event to the application.
        it->controller->disconnect(this);
        it->controller->disconnectFromDevice();
        it->controller->deleteLater();
    }
    m_links.erase(it);
}

QCoro::Task<> BleCentralPlugin::connectToDevice(QString id, std::chrono::milliseconds timeLimit)
{
    if (adapterState() != BleRadioAdapterState::on)
        throw BleRadioError("Bluetooth adapter is not available");
    // The insert below would overwrite an existing entry and leave its controller running with
    // nobody to close it.
    dropLink(id);
    QBluetoothDeviceInfo info = m_seen.value(id);
    // A device that the last scan did not see can still be reached by its address. The info must
    // be marked as low energy, as it would otherwise not describe such a device.
    if (!info.isValid()) {
        info = QBluetoothDeviceInfo(QBluetoothAddress(id), QString(), 0);
        info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    }
    QLowEnergyController* controller = QLowEnergyController::createCentral(info, this);
    if (!controller)
        throw BleRadioError("cannot create a connection");
    auto* operation = new BleOperation(this);
    // Entered before the connection is up, so that dropLink can find and end this attempt. An
    // entry in m_links therefore does not mean connected; isConnected asks the controller.
    m_links.insert(id, Link{controller, {}, operation});

    // These two connections last as long as the controller, well beyond this coroutine, so they
    // hold their own copy of the id.
    connect(controller, &QLowEnergyController::disconnected, this, [this, id] {
        emit connectionStateChanged(id, BleRadioConnectionState::disconnected);
    });
    connect(controller, &QLowEnergyController::connected, this,
            [this, id] { emit connectionStateChanged(id, BleRadioConnectionState::connected); });

    // With the operation as receiver, these connections end with it and later errors of the
    // controller do not reach it.
    connect(controller, &QLowEnergyController::connected, operation, &BleOperation::succeed);
    connect(controller, &QLowEnergyController::errorOccurred, operation,
            [operation, controller](QLowEnergyController::Error) { operation->fail(controller->errorString()); });
    QPointer<BleCentralPlugin> self(this);
    QPointer<QLowEnergyController> mine(controller);
    controller->connectToDevice();
    try {
        co_await finish(operation, timeLimit, "connect");
    } catch (...) {
        // A newer connect of the same device may own the id by now: only this
        // attempt's own link is dropped.
        if (!self)
            throw;
        if (Link* current = link(id); current && mine && current->controller == mine)
            dropLink(id);
        throw;
    }
    if (!self)
        co_return;
    // The link is looked up again because the map may have changed during the wait; the controller
    // tells whether the entry is still this attempt's.
    if (Link* current = link(id); current && current->controller == mine)
        current->pendingConnect = nullptr;
}

// Connecting and closing do not count. Discovering and discovered do, since the controller moves
// on to them from connected while the link stays up.
bool BleCentralPlugin::isConnected(const QString& id) const
{
    const Link* l = link(id);
    return l && l->controller && (l->controller->state() == QLowEnergyController::ConnectedState ||
                                  l->controller->state() == QLowEnergyController::DiscoveringState ||
                                  l->controller->state() == QLowEnergyController::DiscoveredState);
}

// Waits for the disconnect before dropping the link, while the plugin is still listening, so the
// application does get the disconnected event here. An unknown id is no error.
QCoro::Task<> BleCentralPlugin::disconnectDevice(QString id)
{
    Link* l = link(id);
    if (!l || !l->controller)
        co_return;
    QPointer<QLowEnergyController> controller = l->controller;
    if (controller->state() != QLowEnergyController::UnconnectedState) {
        auto* operation = new BleOperation(this);
        connect(controller, &QLowEnergyController::disconnected, operation, &BleOperation::succeed);
        controller->disconnectFromDevice();
        try {
            // Whether the device answers within 5 seconds or not, the link is dropped below, so
            // the error is swallowed.
            co_await finish(operation, std::chrono::milliseconds(5000), "disconnect");
        } catch (...) {
        }
    }
    dropLink(id);
}

// Finds the services first and then reads their details one after the other. Each step has its own
// limit of 15 seconds: with three services the whole can take up to 4 x 15 = 60 seconds.
QCoro::Task<QList<BleServiceInfo>> BleCentralPlugin::discoverServices(QString id)
{
    Link* l = link(id);
    if (!l || !l->controller)
        throw BleRadioError("device not connected");
    QPointer<QLowEnergyController> controller = l->controller;
    auto* operation = new BleOperation(this);
    connect(controller, &QLowEnergyController::discoveryFinished, operation, &BleOperation::succeed);
    connect(controller, &QLowEnergyController::errorOccurred, operation,
            [operation, controller](QLowEnergyController::Error) { operation->fail(controller->errorString()); });
    // Without this, a device that goes away would be noticed only when the limit runs out.
    connect(controller, &QLowEnergyController::disconnected, operation,
            [operation] { operation->fail(QStringLiteral("device disconnected")); });
    controller->discoverServices();
    co_await finish(operation, std::chrono::milliseconds(15000), "service discovery");
    if (!controller)
        throw BleRadioError("device not connected");

    QList<BleServiceInfo> services;
    const auto uuids = controller->services();
    for (const QBluetoothUuid& uuid : uuids) {
        QLowEnergyService* service = controller->createServiceObject(uuid, this);
        if (!service)
            continue;
        // Stored before its details are known; the lookup is repeated in each round because the
        // previous round has waited.
        if (Link* current = link(id))
            current->services.insert(uuidText(uuid), service);
        connect(service, &QLowEnergyService::characteristicChanged, this,
                [this, id](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    emit characteristicValueReceived(id, uuidText(c.uuid()), value);
                });
        auto* details = new BleOperation(this);
        // The service passes through a discovering state first; only the final state ends the
        // wait.
        connect(service, &QLowEnergyService::stateChanged, details, [details](QLowEnergyService::ServiceState state) {
            if (state == QLowEnergyService::RemoteServiceDiscovered)
                details->succeed();
        });
        connect(service, &QLowEnergyService::errorOccurred, details,
                [details](QLowEnergyService::ServiceError e) { details->fail(enumName(e)); });
        service->discoverDetails();
        std::optional<QString> detailsError;
        try {
            co_await finish(details, std::chrono::milliseconds(15000), "characteristic discovery");
        } catch (const std::exception& e) {
            detailsError = QString::fromUtf8(e.what());
        }
        // Checked before detailsError: a lost connection ends the whole discovery, while an error
        // of one service only leaves that service without characteristics.
        if (!controller || controller->state() == QLowEnergyController::UnconnectedState)
            throw BleRadioError("device disconnected");
        BleServiceInfo info{uuidText(uuid), {}};
        if (detailsError) {
            // A service whose details cannot be read is listed without characteristics.
            services.append(info);
            continue;
        }
        for (const QLowEnergyCharacteristic& c : service->characteristics()) {
            const auto p = c.properties();
            info.characteristics.append(BleCharacteristicInfo{
                uuidText(c.uuid()), bool(p & QLowEnergyCharacteristic::Write),
                bool(p & QLowEnergyCharacteristic::WriteNoResponse), bool(p & QLowEnergyCharacteristic::Read),
                bool(p & QLowEnergyCharacteristic::Notify), bool(p & QLowEnergyCharacteristic::Indicate)});
        }
        services.append(info);
    }
    co_return services;
}

QLowEnergyService* BleCentralPlugin::service(const QString& id, const QString& serviceUuid)
{
    Link* l = link(id);
    if (!l)
        return nullptr;
    // Brings the caller's spelling to the form of the keys, so upper case or braces make no
    // difference.
    const QString key = uuidText(QBluetoothUuid(serviceUuid));
    return l->services.value(key);
}

QCoro::Task<> BleCentralPlugin::setNotifyValue(QString id, QString serviceUuid, QString characteristicUuid, bool enable)
{
    QPointer<QLowEnergyService> s = service(id, serviceUuid);
    if (!s)
        throw BleRadioError("device not connected");
    const QLowEnergyCharacteristic c = s->characteristic(QBluetoothUuid(characteristicUuid));
    // Notifications are switched on the device by writing to this descriptor; a characteristic
    // without it has no switch to write.
    const QLowEnergyDescriptor d = c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    if (!c.isValid() || !d.isValid())
        throw BleRadioError("characteristic cannot notify");
    auto* operation = new BleOperation(this);
    connect(s, &QLowEnergyService::descriptorWritten, operation, &BleOperation::succeed);
    connect(s, &QLowEnergyService::errorOccurred, operation,
            [operation](QLowEnergyService::ServiceError e) { operation->fail(enumName(e)); });
    s->writeDescriptor(d, enable ? QLowEnergyCharacteristic::CCCDEnableNotification
                                 : QLowEnergyCharacteristic::CCCDDisable);
    co_await finish(operation, std::chrono::milliseconds(5000), "notification setup");
}

QCoro::Task<> BleCentralPlugin::writeCharacteristic(QString id, QString serviceUuid, QString characteristicUuid,
                                                    QByteArray value, bool withResponse)
{
    QPointer<QLowEnergyService> s = service(id, serviceUuid);
    if (!s)
        throw BleRadioError("device not connected");
    const QLowEnergyCharacteristic c = s->characteristic(QBluetoothUuid(characteristicUuid));
    if (!c.isValid())
        throw BleRadioError("no such characteristic");
    if (!withResponse) {
        // Qt sends no characteristicWritten for this mode, so there is nothing to wait for:
        // returning means handed over, not received.
        s->writeCharacteristic(c, value, QLowEnergyService::WriteWithoutResponse);
        if (s->error() != QLowEnergyService::NoError && s->error() != QLowEnergyService::OperationError)
            throw BleRadioError(enumName(s->error()).toStdString());
        co_return;
    }
    auto* operation = new BleOperation(this);
    connect(s, &QLowEnergyService::characteristicWritten, operation, &BleOperation::succeed);
    connect(s, &QLowEnergyService::errorOccurred, operation,
            [operation](QLowEnergyService::ServiceError e) { operation->fail(enumName(e)); });
    s->writeCharacteristic(c, value, QLowEnergyService::WriteWithResponse);
    co_await finish(operation, std::chrono::milliseconds(5000), "write");
}

QCoro::Task<int> BleCentralPlugin::requestMtu(QString, int)
{
    // BlueZ negotiates the MTU itself; a central cannot ask for one here.
    throw BleRadioError("MTU request not supported on this platform");
    // Never reached, but it makes this function a coroutine, so the exception comes out where the
    // task is awaited and not at the call.
    co_return 0;
}

int BleCentralPlugin::currentMtu(const QString& id) const
{
    const Link* l = link(id);
    if (!l || !l->controller)
        return 0;
    // Qt gives -1 while the MTU is unknown; callers see 0 for that as well as for a device without
    // a link.
    const int mtu = l->controller->mtu();
    return mtu > 0 ? mtu : 0;
}

void BleCentralPlugin::setVerboseLogging(bool enabled)
{
    // Replaces the rules of any earlier setFilterRules call, and does so for the whole program.
    QLoggingCategory::setFilterRules(enabled ? QStringLiteral("qt.bluetooth*=true") : QStringLiteral("qt.bluetooth*=false"));
}

} // namespace vemora::host
