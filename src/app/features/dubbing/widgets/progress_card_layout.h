#pragma once

#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vemora {

// The parts of a progress card the dialog keeps working with.
struct ProgressCardParts {
    QLabel* message = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* cancel = nullptr;
};

// Lays out a progress card of the editor: a spinner, the message, a thin bar
// and, `withCancel`, "取消" under a divider (otherwise `cancel` stays null).
// The parts are named `<name>Message`, `<name>Progress` and `<name>Cancel`;
// the bar starts busy (no range).
ProgressCardParts layOutProgressCard(QWidget* card, int width, const QString& name, const QString& message,
                                     bool withCancel = true);

} // namespace vemora
