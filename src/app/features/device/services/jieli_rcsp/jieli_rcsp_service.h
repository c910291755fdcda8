#pragma once

#include "features/device/services/jieli_rcsp/ble/ble_central_impl.h"
#include "features/device/services/jieli_rcsp/ble/ble_command_queue.h"
#include "features/device/services/jieli_rcsp/models/device_info.h"
#include "features/device/services/jieli_rcsp/models/file_info.h"
#include "features/device/services/jieli_rcsp/models/result.h"
#include "features/device/services/jieli_rcsp/models/storage_device.h"
#include "features/device/services/jieli_rcsp/models/transfer_progress.h"
#include "features/device/services/jieli_rcsp/protocol/completer.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_auth.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_commands.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_key_material.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vemora::rcsp {

enum class UdiskConnectionState { disconnected, scanning, connecting, connected, ready };

QString toString(UdiskConnectionState state);

// The device link: scans for voice boxes, connects and authenticates one, reads
// its target information, watches that it stays alive, routes everything it
// sends, and offers its storage, listings and uploads as Result-returning calls.
class JieliRcspService : public QObject {
    Q_OBJECT
public:
    // Every duration of the link; the defaults are the link's own.
    struct Timing {
        std::chrono::milliseconds authTimeout{10000};
        std::chrono::milliseconds heartbeatInterval{1000};
        std::chrono::milliseconds heartbeatTimeout{3000};
        std::chrono::milliseconds browseTimeout{15000};
        std::chrono::milliseconds recoveryPause{500};
        std::chrono::milliseconds refreshPause{800};
        std::chrono::milliseconds dataRequestTimeout{5000};
    };
    struct Options {
        Timing timing;
        CommandQueueTiming queueTiming;
        BleCentralImpl::Timing centralTiming;
        RcspAuthenticator::Options auth;
        DeviceCheckKey checkKey = DeviceCheckKey::fromBuildSettings();
    };

    using FileSizeProgress = std::function<void(int position, int count)>;
    using UploadProgress = std::function<void(const TransferProgress&)>;

    // `radio` is the host's Bluetooth LE radio (may be null: no Bluetooth).
    explicit JieliRcspService(BleRadio* radio, QObject* parent = nullptr);
    JieliRcspService(BleRadio* radio, Options options, QObject* parent = nullptr);
    ~JieliRcspService() override;

    // ---- connection lifecycle
    UdiskConnectionState connectionState() const { return m_state; }
    const std::optional<DeviceInfo>& deviceInfo() const { return m_deviceInfo; }
    BleCentralImpl* ble() const { return m_ble; }
    int mtuSize() const { return m_ble->mtuSize(); }
    QCoro::Task<BlePermissionStatus> ensureScanPermissions() { return m_ble->ensureScanPermissions(); }

    QCoro::AsyncGenerator<BleDevice> startScan();
    QCoro::Task<> stopScan();
    QCoro::Task<Result<Void>> connect(BleDevice device, bool secondaryAuth = false);
    QCoro::Task<> disconnect();
    QCoro::Task<> dispose();
    QCoro::Task<Result<bool>> authenticateDevice();
    QCoro::Task<Result<QString>> getDeviceUUID();

    // ---- storage and files
    QList<StorageDevice> storageDevices() const { return m_storageDevices; }
    const std::optional<StorageDevice>& selectedStorage() const { return m_selectedStorage; }
    QList<std::uint32_t> currentPath() const { return m_currentPath; }
    QList<FileInfo> currentFiles() const { return m_currentFiles; }
    bool isEnd() const { return m_isEnd; }

    QCoro::Task<Result<QList<StorageDevice>>> getStorageDevices();
    QCoro::Task<Result<FileBrowseResult>> listFiles(std::optional<QList<std::uint32_t>> path = std::nullopt,
                                                    int offset = 1, int count = 10);
    // None when the folder is listed to its end.
    QCoro::Task<std::optional<Result<FileBrowseResult>>> loadMore();
    QCoro::Task<Result<FileBrowseResult>> enterFolder(FileInfo folder);
    QCoro::Task<Result<FileBrowseResult>> goBack();
    QCoro::Task<Result<Void>> deleteFile(FileInfo file);
    QCoro::Task<Result<Void>> formatStorage();
    QCoro::Task<Result<qint64>> getFreeSpace();
    QCoro::Task<Result<qint64>> getTotalSpace();
    QCoro::Task<Result<QHash<std::uint32_t, qint64>>> getFileSizes(QList<FileInfo> files,
                                                                   FileSizeProgress onProgress = {});
    QCoro::Task<int> cleanTempFiles();

    // ---- upload
    // Uploads the local file at `filePath` under `targetName`; a file that cannot
    // be read is an Err like every other failure.
    QCoro::Task<Result<Void>> uploadFile(QString filePath, UploadProgress onProgress, QString targetName);
    QCoro::Task<> cancelFileTransfer();
    bool isFileTransferring() const { return m_transferCompleter && !m_transferCompleter->isCompleted(); }

    // The name a name request is answered with for `renameIndex`.
    static QString nameWithIndex(const QString& name, int renameIndex);
    // The temporary name an upload is announced under.
    static QString generateTempFileName(const QByteArray& fileBytes);

signals:
    // One event per state assignment (the state stream).
    void connectionStateChanged(vemora::rcsp::UdiskConnectionState state);
    // Every log line, without the tag (the log stream).
    void logLine(const QString& line);
    // The adapter state stream of the central.
    void adapterStateChanged(vemora::rcsp::BleAdapterState state);

private:
    // ---- connection lifecycle (jieli_rcsp_service.cpp): construction, log and
    // state, scanning, connect and handshake, watchdog, receiving, teardown
    void log(const QString& message);
    // Runs `task` without waiting for it; an error it raises is logged, then
    // handed to `onError`, instead of being lost.
    void runDetached(QCoro::Task<> task, const QString& name, std::function<void(const QString&)> onError = {});
    void updateState(UdiskConnectionState state);
    UdiskErrorPtr checkReady() const;
    QCoro::Task<std::optional<RcspFrame>> sendCommand(QByteArray frame, int opCode);
    void updateHeartbeat();
    static QString bytesToHex(const QByteArray& bytes);
    QString payloadForLog(const RcspFrame& frame) const;

    QCoro::Task<> performHandshake(bool secondaryAuth, int epoch);
    QCoro::Task<bool> performAuth();
    QCoro::Task<Result<bool>> performSecondaryAuth();
    void startHeartbeatMonitor();
    void stopHeartbeatMonitor();
    void checkHeartbeat();
    void handleReceivedData(const QByteArray& chunk);
    bool isAuthData(const QByteArray& chunk) const;
    void handleNotification(const RcspFrame& frame);
    void applyResponseAtOnce(const RcspFrame& frame);
    void handlePlatformDisconnect();
    void cleanup();

    Options m_options;
    BleCentralImpl* m_ble = nullptr;
    RcspFrameCodec m_codec;
    std::unique_ptr<RcspCommandBuilder> m_commandBuilder;
    std::unique_ptr<RcspAuthenticator> m_authenticator;
    std::optional<Completer<bool>> m_authCompleter;
    UdiskConnectionState m_state = UdiskConnectionState::disconnected;
    bool m_streamsClosed = false;
    std::optional<DeviceInfo> m_deviceInfo;
    QMetaObject::Connection m_dataSubscription;
    std::unique_ptr<BleCommandQueue<RcspFrame>> m_commandQueue;
    int m_linkEpoch = 0;
    int m_connectCalls = 0; // connect() calls so far: a failing one tears down only its own link
    QTimer m_heartbeatTimer;
    std::optional<QElapsedTimer> m_lastActivity;

    // ---- storage and files (jieli_rcsp_service_storage.cpp): the storage list
    // and selection, listings, delete, format, space, sizes, temporary files and
    // the operation chain
    template<typename T>
    QCoro::Task<T> enqueueFileSystemOperation(QString name, std::function<QCoro::Task<T>()> operation);
    QCoro::Task<Result<FileBrowseResult>> listFilesInternal(QList<std::uint32_t> path, int offset, int count,
                                                            bool recoverOnFailure = true);
    QCoro::Task<Result<Void>> deleteFileInternal(FileInfo file);
    QCoro::Task<Result<Void>> formatStorageInternal();
    QCoro::Task<int> cleanTempFilesInternal();
    QCoro::Task<> waitForFileSystemReadyAfterWrite(QString name);
    QCoro::Task<> recoverFileBrowseState();
    QCoro::Task<> sendCancelLargeFileTransferCommand();
    void resetFileBrowseState();
    void handleDataCommand(const RcspFrame& frame);
    void handleSysInfoAutoUpdate(const RcspFrame& frame);
    void handleStopFileBrowse(const RcspFrame& frame);
    QCoro::Task<Result<qint64>> readSpace(int subCommand, bool free);

    QList<StorageDevice> m_storageDevices;
    std::optional<StorageDevice> m_selectedStorage;
    QList<std::uint32_t> m_currentPath{0};
    QList<FileInfo> m_currentFiles;
    QByteArray m_browseBuffer;
    std::optional<Completer<FileBrowseResult>> m_browseCompleter;
    bool m_isBrowsing = false;
    bool m_browseStarted = false;
    int m_browseOffset = 1;
    int m_nextBrowseOffset = 1; // the box's offset after the entries listed so far
    bool m_isEnd = false;
    int m_requestId = 0;
    std::optional<int> m_browseSn; // sequence number of the open listing's StartFileBrowse
    Completer<bool> m_fileSystemChain;

    // ---- upload (jieli_rcsp_service_upload.cpp): the announcement, the box's
    // data, name, stop and cancel requests, and the transfer state
    struct TransferSendTelemetry {
        qint64 sentAtMillis = 0;
        qint64 bytes = 0;
        int packets = 0;
        bool confirmed = false;
    };
    struct CoveredRanges;
    // Outcome of an upload's wait: true/false, or the time-out message.
    struct TransferOutcome {
        bool success = false;
        std::optional<QString> error;
    };

    QCoro::Task<Result<Void>> uploadFileInternal(QString filePath, UploadProgress onProgress, QString targetName);
    static int packetSizeFromReply(const RcspFrame& reply);
    void handleLargeFileTransferOpRequest(const RcspFrame& frame);
    QCoro::Task<> sendFileDataChunk(qint64 offset, qint64 windowSize, qint64 requestMillis);
    void logConfirmedTransferRound(std::optional<qint64> confirmAtMillis = std::nullopt);
    void startDataRequestTimeoutTimer();
    void cancelDataRequestTimer();
    QCoro::Task<> handleLargeFileTransferGetNameNotify(RcspFrame frame);
    QCoro::Task<> handleStopLargeFileTransferNotify(RcspFrame frame);
    void handleCancelLargeFileTransferNotify(const RcspFrame& frame);
    void resetFileTransferState(bool completeAsFailure = false);

    std::optional<int> m_announceSn; // sequence number of the upload's StartLargeFileTransfer
    std::optional<Completer<TransferOutcome>> m_transferCompleter;
    std::optional<QByteArray> m_transferFileData;
    std::optional<QString> m_transferFileName;
    int m_renameIndex = 0;
    int m_packetSize = 265;
    bool m_isSendingWindow = false;
    qint64 m_sendingOffset = -1;
    std::optional<TransferSendTelemetry> m_lastTelemetry;
    std::shared_ptr<CoveredRanges> m_coveredRanges;
    bool m_isCancelling = false;
    UploadProgress m_onProgress;
    QTimer m_dataRequestTimer;
};

} // namespace vemora::rcsp
