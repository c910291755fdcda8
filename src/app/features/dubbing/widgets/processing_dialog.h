#pragma once

#include "shared/providers/container.h"
#include "shared/widgets/self_closing_dialog_card.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vemora {

class BlurDialog;
class DubbingNotifier;
class PlaybackOrchestrator;

// Shows what a preview preparation is doing, offers to cancel it, and closes
// by itself when the preparation has ended. A back request only cancels.
class ProcessingDialog : public SelfClosingDialogCard {
    Q_OBJECT
public:
    ProcessingDialog(Container& container, BlurDialog* dialog, std::function<void()> onCancel);

    // Completes when the dialog has closed.
    static QCoro::Task<> show(QWidget* anchor, Container& container, std::function<void()> onCancel);
    // The dialog shown over `host` (null when none).
    static ProcessingDialog* find(QWidget* host);

    QString message() const;
    // 0 while indeterminate, else the percentage shown.
    int progress() const { return m_progress; }

private:
    void rebuild();
    void scheduleRebuild();

    Container& m_container;
    std::function<void()> m_onCancel;
    std::shared_ptr<DubbingNotifier> m_dubbing;
    std::shared_ptr<PlaybackOrchestrator> m_orchestrator;
    QLabel* m_message = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_progress = 0;
    bool m_rebuildDue = false;
};

} // namespace vemora
