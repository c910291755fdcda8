#pragma once

#include "features/device/models/console_log.h"
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class FileSelector;

// What the RCSP console's cards share: the console's own link, its log and the
// values the cards show. It lives with the page; a running operation holds a
// QPointer to it and stops touching anything once the page is gone.
class RcspConsoleState : public QObject {
    Q_OBJECT
public:
    RcspConsoleState(std::shared_ptr<rcsp::JieliRcspService> link, std::shared_ptr<FileSelector> files,
                     QObject* parent = nullptr);

    std::shared_ptr<rcsp::JieliRcspService> link;
    std::shared_ptr<FileSelector> fileSelector;
    ConsoleLog log{true};

    void addLog(const QString& message) { log.add(message); }
    // Asks every card to show the current values (coalesced).
    void redraw() { emit changed(); }
    bool isReady() const { return link->connectionState() == rcsp::UdiskConnectionState::ready; }
    // True when the link is ready; otherwise writes `complaint` to the log.
    bool requireReady(const QString& complaint = QStringLiteral("❌ 设备未就绪"));
    // After moving the browser to another folder: shows its first page (or
    // logs `failure` with the error), ends the loading and redraws.
    void showFolder(const rcsp::Result<rcsp::FileBrowseResult>& result, const QString& failure);
    // An upload starts: its progress shows from 0.
    void beginUpload();

    // device
    QList<rcsp::BleDevice> devices;
    std::optional<rcsp::BleDevice> selectedDevice;
    bool isScanning = false;
    bool secondaryAuthEnabled = true;
    std::optional<bool> secondaryAuthResult;
    bool isAuthenticating = false;

    // storage and files
    std::optional<qint64> totalSpace; // KB
    std::optional<qint64> freeSpace;  // KB
    bool isLoadingCapacity = false;
    QList<rcsp::FileInfo> files;
    bool isLoadingFiles = false;
    QHash<std::uint32_t, qint64> fileSizes;
    bool isFetchingSizes = false;
    int uploadProgress = 0;
    bool isUploading = false;
    bool isFormatting = false;
    // The browser's load-more footer: "idle", "noMore" or "failed".
    QString loadMoreState = QStringLiteral("idle");

    // batch test
    bool batchMode = false;
    bool isBatchRunning = false;
    int batchCount = 10;
    QString batchCountText = QStringLiteral("10");
    bool batchUseFormat = true;
    bool batchDisconnect = false;
    int batchWaitSeconds = 10;
    QString batchWaitText = QStringLiteral("10");
    int batchRound = 0;
    int batchSuccess = 0;
    int batchFail = 0;
    qint64 batchBytes = 0;
    qint64 batchMillis = 0;
    QString batchTestFile;
    QString batchTestFileName;

signals:
    void changed();
};

namespace rcsp_console {

QString stateText(rcsp::UdiskConnectionState state);
QString storageTypeText(rcsp::StorageType type);
// KB as the storage card shows it; none gives "".
QString capacityText(std::optional<qint64> kb);
QString fileSizeText(qint64 bytes);
bool isTempFile(const QString& name);
bool isAudioFile(const QString& name);
// The browser icon tone of an entry: folder amber, audio purple, temporary grey, else blue.
QString entryIcon(const rcsp::FileInfo& entry);
QString entryTone(const rcsp::FileInfo& entry);
// "已用: ..." for a total and a free value; with a total of 0 KB no percentage can be given.
QString usedText(qint64 totalKb, qint64 freeKb);
// The connection-parameter lines for an MTU.
QStringList mtuLines(int mtu);
// The device information lines written after a connection.
QStringList deviceInfoLines(const rcsp::DeviceInfo& info);
// "  - [index] name (type) - 在线/离线".
QString storageLine(const rcsp::StorageDevice& device);
QString entryLine(const rcsp::FileInfo& entry);

// Asks for one file; none when the choice was cancelled, came back empty or failed.
QCoro::Task<std::optional<QString>> pickOneFile(std::shared_ptr<FileSelector> selector);
// An upload's progress into `s`: the percentage, and with `logTens` a line at
// each multiple of ten reported.
rcsp::JieliRcspService::UploadProgress uploadProgressInto(QPointer<RcspConsoleState> s, bool logTens);

} // namespace rcsp_console

} // namespace vemora
