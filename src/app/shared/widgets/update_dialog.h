#pragma once

#include "shared/models/upgrade_info.h"

#include <QCoro/QCoroTask>

#include <memory>

class QWidget;

namespace vemora {

class Container;
class OverlayDialog;

// The offer of a newer release. A plain offer has "以后再说" and yields to a
// back request; a forced one has only "立即更新" and stays until the
// application is quit. "立即更新" opens the store page (or, without one in
// this build, the offer's download address) and leaves the dialog open.
class UpdateDialog {
public:
    // Completes when the dialog closes.
    static QCoro::Task<> show(QWidget* anchor, UpgradeInfo info, Container& container);
    // Opens the dialog and returns it at once (it deletes itself when closed).
    static OverlayDialog* open(QWidget* anchor, const UpgradeInfo& info, Container& container);
};

// Runs the main shell's upgrade check: asks the backend and, when an offer is
// due, opens the dialog over `shell` without waiting for it to close.
QCoro::Task<> runShellUpgradeCheck(Container& container, QWidget* shell);

} // namespace vemora
