/*
 * Simulates a Bluetooth LE central in memory: it keeps adapter, scan, link and subscription state
 * and hands work to the registered peripherals. Writes call the peripheral directly, while
 * notifications, dropped-link reports and the results that follow a scan start are queued, so the
 * calling code runs on before it sees them. Service discovery, subscriptions and writes need a
 * connected device, and notifications get through only once setNotifyValue has enabled them.
 * Injected faults are used up as they fire.
 */
#include "sim_voice_box/fake_ble_radio.h"

#include "utils/next_signal.h"

#include <QMetaObject>
#include <QPointer>


#include <utility>

namespace vemora::test {

FakeBleRadio::FakeBleRadio(QObject* parent) : BleRadio(parent) {}

void FakeBleRadio::addPeripheral(FakePeripheral* peripheral)
{
    m_peripherals.append(peripheral);
    // A box switched on while a scan runs is seen by that scan.
    if (m_scanning)
        reportScanResults(matchingAdvertisements(m_lastKeywords));
}

QList<BleScanResult> FakeBleRadio::matchingAdvertisements(const QStringList& nameKeywords) const
{
    QList<BleScanResult> results;
    // The list holds QPointers, so a destroyed peripheral reads as null and is skipped.
    for (const auto& p : m_peripherals) {
        if (!p)
            continue;
        const BleScanResult ad = p->advertisement();
        // An empty list lets each peripheral pass. Otherwise the name has to contain one of the
        // non-empty keywords, with matching case.
        bool passes = nameKeywords.isEmpty();
        for (const auto& keyword : nameKeywords)
            passes = passes || (!keyword.isEmpty() && ad.name.contains(keyword));
        if (passes)
            results.append(ad);
    }
    return results;
}

FakePeripheral* FakeBleRadio::find(const QString& id) const
{
    for (const auto& p : m_peripherals) {
        if (p && p->peripheralId() == id)
            return p;
    }
    return nullptr;
}

void FakeBleRadio::setAdapterState(BleRadioAdapterState state)
{
    m_adapterState = state;
    emit adapterStateChanged(state);
}

QCoro::Task<> FakeBleRadio::startScan(QStringList nameKeywords, QStringList, bool, std::chrono::milliseconds)
{
    // Checked before the injected start error, so a start with the adapter off does not use that
    // error up.
    if (m_adapterState != BleRadioAdapterState::on)
        throw BleRadioError("adapter is off");
    if (m_scanStartError) {
        const QString error = *m_scanStartError;
        m_scanStartError.reset();
        throw BleRadioError(error.toStdString());
    }
    ++m_scanStarts;
    m_lastKeywords = nameKeywords;
    m_scanning = true;
    emit scanningChanged(true);
    const QList<BleScanResult> results = matchingAdvertisements(nameKeywords);
    // Queued so that startScan has returned before results arrive. The flag is read again at
    // delivery, which keeps a scan stopped in between silent.
    QMetaObject::invokeMethod(
        this, [this, results] { if (m_scanning) emit scanResultsChanged(results); }, Qt::QueuedConnection);
    co_return;
}

void FakeBleRadio::reportScanResults(const QList<BleScanResult>& results)
{
    if (m_scanning)
        emit scanResultsChanged(results);
}

void FakeBleRadio::endScan()
{
    if (!m_scanning)
        return;
    m_scanning = false;
    emit scanningChanged(false);
}

QCoro::Task<> FakeBleRadio::stopScan()
{
    if (m_scanning) {
        m_scanning = false;
        emit scanningChanged(false);
    }
    co_return;
}

QCoro::Task<> FakeBleRadio::connectToDevice(QString id, std::chrono::milliseconds)
{
    FakePeripheral* peripheral = find(id);
    if (!peripheral)
        throw BleRadioError("no such device");
    // Taken before the injected failure, so even a failing connect replaces a held one.
    const int serial = ++m_linkSerial[id];
    if (m_failConnects > 0) {
        --m_failConnects;
        throw BleRadioError("connection failed");
    }
    // The hold applies once: a second connect made while the first waits goes straight through.
    if (std::exchange(m_holdNextConnect, false)) {
        QPointer<FakeBleRadio> self(this);
        m_holdingConnect = true;
        co_await nextSignal(this, &FakeBleRadio::heldConnectReleased);
        // The radio may be destroyed during the wait, and its members must not be touched then.
        if (!self)
            co_return;
        m_holdingConnect = false;
        // A held connect with serial 1 fails here if another connect or a disconnect has moved the
        // device to 2.
        if (m_linkSerial.value(id) != serial)
            throw BleRadioError("connection replaced");
    }
    m_connected.insert(id, true);
    emit connectionStateChanged(id, BleRadioConnectionState::connected);
    peripheral->connected(this);
    co_return;
}

bool FakeBleRadio::isConnected(const QString& id) const { return m_connected.value(id, false); }

QCoro::Task<> FakeBleRadio::disconnectDevice(QString id)
{
    // Advanced even without a link, so that a disconnect also cancels a held connect.
    ++m_linkSerial[id];
    if (m_connected.value(id, false)) {
        m_connected.insert(id, false);
        // Subscriptions end with the link; the next connection has to enable them again.
        m_notifying.remove(id);
        if (FakePeripheral* p = find(id))
            p->disconnected();
        emit connectionStateChanged(id, BleRadioConnectionState::disconnected);
    }
    co_return;
}

void FakeBleRadio::dropConnection(const QString& id)
{
    if (!m_connected.value(id, false))
        return;
    m_connected.insert(id, false);
    m_notifying.remove(id);
    if (FakePeripheral* p = find(id))
        p->disconnected();
    // The link is already down for isConnected() and writes, but the central hears of it a turn of
    // the event loop later, unlike in disconnectDevice().
    QMetaObject::invokeMethod(
        this, [this, id] { emit connectionStateChanged(id, BleRadioConnectionState::disconnected); },
        Qt::QueuedConnection);
}

QCoro::Task<QList<BleServiceInfo>> FakeBleRadio::discoverServices(QString id)
{
    FakePeripheral* peripheral = find(id);
    if (!peripheral || !isConnected(id))
        throw BleRadioError("device not connected");
    co_return peripheral->services();
}

QCoro::Task<> FakeBleRadio::setNotifyValue(QString id, QString, QString, bool enable)
{
    if (!isConnected(id))
        throw BleRadioError("device not connected");
    // One flag per device, whichever characteristic is named.
    m_notifying.insert(id, enable);
    co_return;
}

QCoro::Task<> FakeBleRadio::writeCharacteristic(QString id, QString, QString characteristicUuid, QByteArray value,
                                                bool withResponse)
{
    if (!isConnected(id))
        throw BleRadioError("device not connected");
    if (m_failWrites > 0) {
        --m_failWrites;
        throw BleRadioError("write failed");
    }
    ++m_writeCount;
    m_writes.append(value);
    m_writeModes.append(withResponse);
    if (FakePeripheral* p = find(id))
        p->written(characteristicUuid, value, withResponse);
    co_return;
}

QCoro::Task<int> FakeBleRadio::requestMtu(QString, int)
{
    if (!m_mtuAnswer)
        throw BleRadioError("MTU request not supported");
    co_return *m_mtuAnswer;
}

int FakeBleRadio::currentMtu(const QString& id) const { return isConnected(id) ? m_platformMtu : 0; }

void FakeBleRadio::notify(const QString& id, const QString& characteristicUuid, const QByteArray& value)
{
    // Counted when sent, so values discarded at delivery are included.
    ++m_notifications;
    m_notificationBytes += value.size();
    QPointer<FakeBleRadio> self(this);
    // Link and subscription are tested at delivery: a value queued just before a disconnect is
    // lost.
    QMetaObject::invokeMethod(
        this,
        [self, id, characteristicUuid, value] {
            if (self && self->m_connected.value(id, false) && self->m_notifying.value(id, false))
                emit self->characteristicValueReceived(id, characteristicUuid, value);
        },
        Qt::QueuedConnection);
}

} // namespace vemora::test
