#pragma once

#include "features/device/models/console_log.h"
#include "features/device/services/jieli_native_service.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class FileSelector;

// The native-SDK console's state and operations: drives the bridge to the
// native device SDK, follows its events and writes every step to the log. On
// this desktop there is no native side, so every call fails and is logged.
// What the console shows (dialogs, the format confirmation) it asks of the
// page through the hooks below; without a hook the step is left out.
class NativeConsoleState : public QObject {
    Q_OBJECT
public:
    // Answers whether the Bluetooth scan and connect permissions are granted;
    // throws when the platform has no permission service (as here).
    using PermissionRequest = std::function<QCoro::Task<bool>()>;

    NativeConsoleState(std::shared_ptr<udisk::JieliNativeService> bridge, std::shared_ptr<FileSelector> files,
                       QObject* parent = nullptr);
    // Disconnects a device still connected.
    ~NativeConsoleState() override;

    ConsoleLog log{false};
    void addLog(const QString& message) { log.add(message); }
    // Asks the console to show the current values (coalesced by the page).
    void redraw() { emit changed(); }

    // Operations, as the console's buttons and events run them.
    QCoro::Task<> startScan();
    QCoro::Task<> stopScan();
    QCoro::Task<> connectDevice(udisk::BluetoothDeviceInfo device);
    QCoro::Task<> disconnectDevice();
    QCoro::Task<> getDeviceUUID();
    QCoro::Task<> getCurrentMode();
    QCoro::Task<> getStorageCapacity();
    QCoro::Task<> getTotalSpace();
    QCoro::Task<> getFreeSpace();
    QCoro::Task<> listFiles(bool forceRefresh = false);
    // Listing on pull: false when the listing raised.
    QCoro::Task<bool> listFilesWithRefresh();
    QCoro::Task<> fetchFileSizes();
    QCoro::Task<> deleteFile(udisk::FileInfo file);
    QCoro::Task<> formatStorage();
    QCoro::Task<> uploadFile();
    QCoro::Task<> runQuickTest();
    void handleEvent(const udisk::JieliNativeEvent& event);

    PermissionRequest permissionRequest;
    // The page's part: the format confirmation (true: go ahead) and the dialogs.
    std::function<QCoro::Task<std::optional<bool>>()> confirmFormat;
    std::function<void()> showFormatErrorDialog;
    std::function<void()> showBluetoothDialog;
    std::function<void()> showPermissionDialog;

    // Delays of the console.
    std::chrono::milliseconds uploadRefreshDelay{500};
    std::chrono::milliseconds formatRefreshDelay{2000};
    std::chrono::milliseconds quickScanTime{5000};
    std::chrono::milliseconds quickSettleTime{2000};
    std::chrono::milliseconds enableWait{2000};

    // What the cards show.
    bool scanning = false;
    bool connected = false;
    QList<udisk::BluetoothDeviceInfo> foundDevices;
    std::optional<udisk::BluetoothDeviceInfo> selectedDevice;
    QList<udisk::FileInfo> files;
    int uploadProgress = 0;
    int formatProgress = 0;
    int currentMode = 0;
    std::optional<QString> uuid;
    std::optional<qint64> vid, pid, uid;
    std::optional<QString> vidHex, pidHex, uidHex;
    std::optional<QString> versionName;
    std::optional<qint64> versionCode;
    std::optional<qint64> sdkType;
    std::optional<bool> btEnabled, musicEnabled, fmEnabled;
    std::optional<QString> totalSpaceText, freeSpaceText;
    std::optional<qint64> totalSpaceKB, freeSpaceKB;
    QHash<qint64, udisk::FileSizeInfo> fileSizes;
    bool fetchingSizes = false;
    bool listingOnPull = false;
    bool readingCapacity = false;

signals:
    void changed();
    // A pull-down listing ended without failing: the list is fresh.
    void fileListRefreshed();

private:
    // True while a device is connected; otherwise writes `complaint` to the log.
    bool requireConnected(const QString& complaint);
    void handleConnected(const std::optional<QVariantMap>& data);
    void resetAfterDisconnect();
    QCoro::Task<bool> checkAndRequestPermissions();

    std::shared_ptr<udisk::JieliNativeService> m_bridge;
    std::shared_ptr<FileSelector> m_fileSelector;
};

namespace native_console {

// The value's text, or "null" for none.
QString orNull(const std::optional<QString>& v);
QString orNull(const std::optional<qint64>& v);

} // namespace native_console

} // namespace vemora
