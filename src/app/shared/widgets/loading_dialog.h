#pragma once

#include <QPointer>
#include <QString>

class QLabel;
class QWidget;

namespace vemora {

class OverlayDialog;

// A plain blocking spinner. The back gesture does not close it; the caller
// closes it when its work is done: by name, through the returned dialog
// (finish), which stays right when something else has opened above it
// meanwhile; the router's pop closes it too while it is the top dialog.
class LoadingDialog {
public:
    static QPointer<OverlayDialog> show(QWidget* anchor, const QString& msg = QStringLiteral("加载中..."));
};

// Puts the 120 × 120 card with a spinner over a message into `dialog` (the
// loading dialog's card, which the export dialog shows too) and returns the
// message's label, named `labelName`.
QLabel* setLoadingCard(OverlayDialog* dialog, const QString& message, const QString& labelName);

} // namespace vemora
