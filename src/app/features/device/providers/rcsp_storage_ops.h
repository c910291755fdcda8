#pragma once

#include "features/device/providers/rcsp_console_state.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

namespace vemora {

// The RCSP console's storage operations: the storage list, the capacity,
// formatting, one upload, the folder browser and the reads after a
// connection. Each writes its steps to the state's log and keeps the state's
// values current; what the console shows for a format (the confirmation, the
// explanation of a refusal) it asks of the card through the hooks below.
class RcspStorageOps : public QObject {
    Q_OBJECT
public:
    explicit RcspStorageOps(RcspConsoleState* state, QObject* parent = nullptr);

    QCoro::Task<> getStorageDevices();
    QCoro::Task<> getTotalSpace();
    // Quietly (`silent`): no lines, only the value.
    QCoro::Task<> getFreeSpace(bool silent = false);
    QCoro::Task<> getStorageCapacity();
    QCoro::Task<> listFiles();
    QCoro::Task<> loadMoreFiles();
    QCoro::Task<> enterFolder(rcsp::FileInfo folder);
    QCoro::Task<> goBack();
    QCoro::Task<> fetchFileSizes();
    QCoro::Task<> deleteFile(rcsp::FileInfo file);
    QCoro::Task<> formatStorage();
    QCoro::Task<> uploadFile();
    // After a connection: the storage list, both capacities and the first
    // listing, each failure logged and the next step run all the same.
    QCoro::Task<> fetchAllAfterConnect();

    // When the link has no storage selected: reads the list once. True once a
    // storage is selected; false when there is none (logged) or when the
    // state, or whatever `stillHere` stands for, went away (quietly).
    QCoro::Task<bool> ensureStorageSelected(std::function<bool()> stillHere = {});

    // The card's part: the format confirmation for a storage's name (true: go
    // ahead; without the hook nothing is formatted) and the explanation after
    // a refused format.
    std::function<QCoro::Task<std::optional<bool>>(QString storageName)> confirmFormat;
    std::function<void()> showFormatErrorDialog;

    // The pause before the storage is read again after a format.
    std::chrono::milliseconds refillDelay{1000};

private:
    template <typename T>
    using LinkRead = QCoro::Task<rcsp::Result<T>> (rcsp::JieliRcspService::*)();

    // For a ready link: logs `asking`, runs `read` and gives its value; none
    // when the link is not ready, the state went away or the read failed
    // (logged after `failure`). `silent` writes no line at all.
    template <typename T>
    QCoro::Task<std::optional<T>> readValue(LinkRead<T> read, QString asking, QString failure, bool silent = false);
    // Logs the storages just read and the selected one, and redraws.
    void showStorages(const QList<rcsp::StorageDevice>& storages);
    // Logs `announce`, shows the loading and moves the browser with `move`.
    QCoro::Task<> moveBrowser(QString announce,
                              std::function<QCoro::Task<rcsp::Result<rcsp::FileBrowseResult>>()> move, QString failure);

    RcspConsoleState* m_state;
};

} // namespace vemora
