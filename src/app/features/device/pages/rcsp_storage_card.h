#pragma once

#include "features/device/providers/rcsp_console_state.h"

#include <QObject>
#include <QPointer>


#include <chrono>

class QWidget;

namespace vemora {

class PullRefreshController;
class RcspBatchTest;

// The RCSP console's storage card: the storage list, the capacity, formatting,
// one upload with its progress, the folder browser and the batch-test panel.
class RcspStorageCard : public QObject {
    Q_OBJECT
public:
    RcspStorageCard(RcspConsoleState* state, RcspBatchTest* batch, QWidget* page);

    // The card as the current values show it (built afresh on every redraw).
    QWidget* build();

    QCoro::Task<> getStorageDevices();
    QCoro::Task<> getTotalSpace();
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

    // The pause before the card reads again after a format.
    std::chrono::milliseconds refillDelay{1000};

    // The format's confirmation and failure explanation, answered in tests.
    QCoro::Task<std::optional<bool>> confirmFormat(QString storageName);
    void showFormatErrorDialog();

    // The browser's pull gestures and end texts, kept across rebuilds.
    PullRefreshController* pull() const { return m_pull; }

private:
    QWidget* buildBatchPanel();
    QWidget* buildBrowser();

    RcspConsoleState* m_state;
    RcspBatchTest* m_batch;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_lastBrowser; // the browser's scroll area, whose position a rebuild keeps
    PullRefreshController* m_pull = nullptr;
};

} // namespace vemora
