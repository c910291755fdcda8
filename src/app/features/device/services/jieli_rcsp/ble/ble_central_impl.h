#pragma once

#include "features/device/services/jieli_rcsp/ble/ble_manager.h"
#include "features/device/services/jieli_rcsp/protocol/completer.h"
#include "platform/ble_radio.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vemora::rcsp {

// One listener of a running scan: the devices it has not taken yet, and the end.
struct ScanListener {
    std::deque<BleDevice> items;
    bool closed = false;
    std::optional<QString> error;
    // Woken (once) by the next device or the end.
    std::optional<Completer<bool>> waker;

    void push(const BleDevice& device)
    {
        items.push_back(device);
        wake();
    }
    void close(std::optional<QString> failure)
    {
        if (closed)
            return;
        closed = true;
        error = std::move(failure);
        wake();
    }
    void wake()
    {
        if (auto w = std::exchange(waker, std::nullopt))
            w->complete(true);
    }
};

// The broadcast channel of one scan: every listener gets every device added
// after it started listening.
struct ScanChannel {
    std::vector<std::weak_ptr<ScanListener>> listeners;
    bool closed = false;

    std::shared_ptr<ScanListener> listen();
    void add(const BleDevice& device);
    void close(std::optional<QString> failure = std::nullopt);
};

// The device link's Bluetooth LE central over the host's radio: scans for boxes
// by name and manufacturer data, connects one with retries, finds the link's
// service and characteristics, hands each notification out as one chunk and
// writes in MTU-sized chunks.
class BleCentralImpl : public BleManager {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds adapterOnWait{3000};    // scan start: wait for the adapter to be on
        std::chrono::milliseconds adapterStateWait{2000}; // getAdapterState: wait for a known state
        std::chrono::milliseconds connectTimeout{15000};  // per attempt
        std::chrono::milliseconds scanEndGrace{200};      // after the platform scan ended by itself
    };
    static constexpr int connectAttempts = 3;
    static constexpr int maxMtu = 515;

    // `radio` may be null (no Bluetooth on this machine): the adapter then reads
    // as off and every scan and connect fails.
    explicit BleCentralImpl(BleRadio* radio, QObject* parent = nullptr);
    BleCentralImpl(BleRadio* radio, Timing timing, QObject* parent = nullptr);
    ~BleCentralImpl() override;

    QCoro::AsyncGenerator<BleDevice> startScan(QStringList nameKeywords) override;
    QCoro::Task<> stopScan() override;
    QCoro::Task<> connect(BleDevice device) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> write(QByteArray data) override;
    QCoro::Task<int> requestMtu() override;
    QCoro::Task<BleAdapterState> getAdapterState() override;
    QCoro::Task<BlePermissionStatus> ensureScanPermissions() override;
    int mtuSize() const override;
    std::optional<BleDevice> connectedDevice() const override { return m_connectedDevice; }
    BleConnectionState connectionState() const override { return m_connectionState; }
    QCoro::Task<> dispose() override;

    BleRadio* radio() const { return m_radio; }
    // False when the machine has no Bluetooth adapter at all (the adapter
    // state then reads as off, like one that is switched off).
    bool hasAdapter() const;

    // Readers of the box's manufacturer data (the bytes after the company id).
    static std::optional<QString> parseMacFromManufacturerData(const QByteArray& data);
    static std::optional<int> parsePidFromManufacturerData(const QByteArray& data);
    static bool matchesNameKeywords(const QString& name, const QStringList& keywords);
    // A UUID in its full lower-case form; 16- and 32-bit short forms are expanded
    // on the Bluetooth base UUID, braces are dropped.
    static QString normalizeUuid(const QString& uuid);
    static BleAdapterState mapAdapterState(BleRadioAdapterState state);

private:
    void logLine(const QString& message) const;
    QCoro::Task<std::optional<BleRadioAdapterState>> waitForAdapterState(bool (*accept)(BleRadioAdapterState),
                                                                        std::chrono::milliseconds limit);
    void handleScanResults(int generation, const QStringList& keywords, const QList<BleScanResult>& results);
    void cancelScanSubscriptions();
    void cancelLinkSubscriptions();
    void handleDisconnection();
    void cleanup();
    void updateConnectionState(BleConnectionState state);

    QPointer<BleRadio> m_radio;
    Timing m_timing;
    BleConnectionState m_connectionState = BleConnectionState::disconnected;
    bool m_channelsClosed = false;
    std::optional<QString> m_platformDevice;
    std::optional<BleDevice> m_connectedDevice;
    std::optional<BleCharacteristicInfo> m_writeCharacteristic;
    std::optional<BleCharacteristicInfo> m_notifyCharacteristic;
    QString m_serviceUuid;
    QMetaObject::Connection m_notificationSubscription;
    QMetaObject::Connection m_connectionStateSubscription;
    int m_mtu = 20;
    // Advanced by every connect() and disconnect(); an older connect that finds
    // it moved on stops without touching the link.
    int m_connectGeneration = 0;

    std::shared_ptr<ScanChannel> m_scanChannel;
    QList<QString> m_discoveredOrder;
    QHash<QString, BleDevice> m_discovered;
    QMetaObject::Connection m_scanResultsSubscription;
    QMetaObject::Connection m_scanErrorSubscription;
    QMetaObject::Connection m_scanningWatch;
    int m_scanGeneration = 0;
    std::optional<BleAdapterState> m_lastAdapterState;
};

} // namespace vemora::rcsp
