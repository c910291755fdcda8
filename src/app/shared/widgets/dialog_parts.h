#pragma once

#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace vemora {
class OverlayDialog;

// Pieces shared by the blur dialogs: the title row with its close icon, and
// the buttons (the milder choice in the secondary colour, the main one in the primary).
QWidget* makeDialogTitleRow(const QString& title, OverlayDialog* dialog);
QPushButton* makeDialogButton(const QString& text, bool primary, const QString& objectName);

} // namespace vemora
