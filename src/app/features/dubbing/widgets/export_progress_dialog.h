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

namespace vemora {

class BlurDialog;
class DubbingNotifier;

// Shows the steps of an export; it has no cancel and a back request does
// nothing. It closes by itself once the export has ended, and only while it is
// the top dialog of its page.
class ExportProgressDialog : public SelfClosingDialogCard {
    Q_OBJECT
public:
    // `exportRunning` tells whether the editor's export call has not returned
    // yet: while it runs, a passing editing state (the backend's copy of the
    // speech or music being renewed before the export is repeated) keeps the
    // dialog up, so nothing can be edited in between.
    ExportProgressDialog(Container& container, BlurDialog* dialog, std::function<bool()> exportRunning);

    // Completes when the dialog has closed.
    static QCoro::Task<> show(QWidget* anchor, Container& container, std::function<bool()> exportRunning);
    // The dialog shown over `host` (null when none).
    static ExportProgressDialog* find(QWidget* host);

    // Looks at the state again (the editor calls it when its export call has returned).
    void refresh();

    QString message() const;
    // Whether the determinate bar shows, and its value.
    bool isBarShown() const;
    int barValue() const;

private:
    std::function<bool()> m_exportRunning;
    std::shared_ptr<DubbingNotifier> m_dubbing;
    QLabel* m_message = nullptr;
    QProgressBar* m_bar = nullptr;
};

} // namespace vemora
