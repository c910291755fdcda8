#pragma once

#include "features/device/providers/rcsp_console_state.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace vemora {

class PullRefreshController;
class RcspBatchTest;
class RcspStorageOps;

// The RCSP console's storage card: the storage list, the capacity, formatting,
// one upload with its progress, the folder browser and the batch-test panel.
// Its buttons run the storage operations (`ops`) and the batch test; it
// answers the format's confirmation and explains a refused format.
class RcspStorageCard : public QObject {
    Q_OBJECT
public:
    RcspStorageCard(RcspConsoleState* state, RcspStorageOps* ops, RcspBatchTest* batch, QWidget* page);

    // The card as the current values show it (built afresh on every redraw).
    QWidget* build();

    // The format's confirmation and failure explanation, answered in tests.
    QCoro::Task<std::optional<bool>> confirmFormat(QString storageName);
    void showFormatErrorDialog();

    // The browser's pull gestures and end texts, kept across rebuilds.
    PullRefreshController* pull() const { return m_pull; }

private:
    QWidget* buildBatchPanel();
    QWidget* buildBrowser();

    RcspConsoleState* m_state;
    RcspStorageOps* m_ops;
    RcspBatchTest* m_batch;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_lastBrowser; // the browser's scroll area, whose position a rebuild keeps
    PullRefreshController* m_pull = nullptr;
};

} // namespace vemora
