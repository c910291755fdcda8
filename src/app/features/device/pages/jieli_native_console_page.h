#pragma once

#include "features/device/models/console_log.h"
#include "features/device/services/jieli_native_service.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class Container;
class ConsoleLogPanel;
class PullRefreshController;

// The native-SDK console: drives the bridge to the native device SDK, follows
// its events and writes every step to its live log. On this desktop there is
// no native side, so every call fails and is logged.
class JieliNativeConsolePage : public QWidget {
    Q_OBJECT
public:
    // Answers whether the Bluetooth scan and connect permissions are granted;
    // throws when the platform has no permission service (as here).
    using PermissionRequest = std::function<QCoro::Task<bool>()>;

    // The bridge is the container's one (jieliNativeServiceProvider).
    JieliNativeConsolePage(Container& container, AppRouter* router, QWidget* parent = nullptr);
    ~JieliNativeConsolePage() override;

    ConsoleLog& consoleLog() { return m_log; }
    ConsoleLogPanel* logPanel() const { return m_logPanel; }
    // The file list's pull gestures and end texts, kept across redraws.
    PullRefreshController* pull() const { return m_pull; }

    // Operations, as the page's buttons and events run them.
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
    // Pull-up on the file list: every file is listed at once, so there is no more.
    QCoro::Task<> loadMoreFiles();
    QCoro::Task<> fetchFileSizes();
    QCoro::Task<> deleteFile(udisk::FileInfo file);
    QCoro::Task<> formatStorage();
    QCoro::Task<> uploadFile();
    QCoro::Task<> runQuickTest();
    void handleEvent(const udisk::JieliNativeEvent& event);
    void refreshNow();

    PermissionRequest permissionRequest;
    // Delays of the console.
    std::chrono::milliseconds uploadRefreshDelay{500};
    std::chrono::milliseconds formatRefreshDelay{2000};
    std::chrono::milliseconds quickScanTime{5000};
    std::chrono::milliseconds quickSettleTime{2000};
    std::chrono::milliseconds enableWait{2000};

    // State as the cards show it.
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

private:
    void addLog(const QString& message) { m_log.add(message); }
    void redraw();
    void handleConnected(const std::optional<QVariantMap>& data);
    void resetAfterDisconnect();
    void showFormatErrorDialog();
    void showBluetoothDialog();
    void showPermissionDialog();
    QWidget* buildNoteSection();
    QWidget* buildScanSection();
    QWidget* buildDeviceDetailSection();
    QWidget* buildAuthInfoSection();
    QWidget* buildStorageSection();
    QCoro::Task<bool> checkAndRequestPermissions();

    Container& m_container;
    QPointer<AppRouter> m_router;
    std::shared_ptr<udisk::JieliNativeService> m_bridge;
    ConsoleLog m_log{false};
    QWidget* m_cards = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    QScrollArea* m_scroll = nullptr;
    ConsoleLogPanel* m_logPanel = nullptr;
    bool m_refreshQueued = false;
    PullRefreshController* m_pull = nullptr;
};

} // namespace vemora
