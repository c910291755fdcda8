#pragma once

#include "shared/providers/container.h"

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
class FrameTicker;
class PlaybackOrchestrator;

// Shows what a preview preparation is doing, offers to cancel it, and closes
// by itself when the preparation has ended. A back request only cancels.
class ProcessingDialog : public QWidget {
    Q_OBJECT
public:
    ProcessingDialog(Container& container, BlurDialog* dialog, std::function<void()> onCancel);
    ~ProcessingDialog() override;

    // Completes when the dialog has closed.
    static QCoro::Task<> show(QWidget* anchor, Container& container, std::function<void()> onCancel);
    // The dialog shown over `host` (null when none).
    static ProcessingDialog* find(QWidget* host);

    QString message() const;
    // 0 while indeterminate, else the percentage shown.
    int progress() const { return m_progress; }
    bool isClosing() const { return m_closing; }

private:
    void rebuild();
    void scheduleRebuild();
    void scheduleClose();
    void tryClose();

    Container& m_container;
    QPointer<BlurDialog> m_dialog;
    std::function<void()> m_onCancel;
    std::shared_ptr<DubbingNotifier> m_dubbing;
    std::shared_ptr<PlaybackOrchestrator> m_orchestrator;
    std::shared_ptr<FrameTicker> m_ticker;
    QLabel* m_message = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_progress = 0;
    int m_frameCallback = 0;
    bool m_closing = false;
    bool m_rebuildDue = false;
};

} // namespace vemora
