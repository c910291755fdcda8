#pragma once

// Finding the controls and texts a test clicks or reads on a page.

#include <QStringList>

class QAbstractButton;
class QWidget;

namespace vemora::test {

// The first button under `root`, shown with it, whose text, accessible name
// or object name is `name` (none when `root` is null).
QAbstractButton* visibleButton(QWidget* root, const QString& name);
// Clicks that button; false when there is none.
bool clickVisibleButton(QWidget* root, const QString& name);
// The texts of the labels under `root` that are shown with it.
QStringList visibleLabels(QWidget* root);

} // namespace vemora::test
