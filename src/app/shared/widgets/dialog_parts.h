#pragma once

#include <QString>

class QHBoxLayout;
class QPushButton;
class QToolButton;
class QWidget;

namespace vemora {
class OverlayDialog;

// Pieces shared by the blur dialogs: the title row with its close icon, and
// the buttons (the milder choice in the secondary colour, the main one in the primary).
// The close icon of a dialog's title row; the caller decides what it answers.
QToolButton* makeDialogCloseButton();
QWidget* makeDialogTitleRow(const QString& title, OverlayDialog* dialog);
QPushButton* makeDialogButton(const QString& text, bool primary, const QString& objectName);

} // namespace vemora
