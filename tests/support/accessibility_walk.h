#pragma once

#include <QAccessible>
#include <QList>
#include <QString>

class QWidget;

namespace vemora::test {

// What assistive technology and a keyboard user reach, as tests see it.

// The shown accessible objects below `root`, depth first; hidden objects and
// everything under them are left out, as a screen reader leaves them out.
QList<QAccessibleInterface*> shownAccessibles(QWidget* root);
// The first shown object with this role and name, waiting up to `timeoutMs` for it.
QAccessibleInterface* findShown(QWidget* root, QAccessible::Role role, const QString& name, int timeoutMs = 5000);
// Runs an action of the object: `action`, or its first one when empty.
// False when the object does not offer it.
bool runAction(QAccessibleInterface* iface, const QString& action = {});
// "role name" lines of what a screen reader reads below `root`, in order;
// objects without a name are left out.
QStringList readOut(QWidget* root);

// The accessible name of a widget.
QString accessibleNameOf(QWidget* widget);
// Makes `window` the active window, so that it takes the keyboard.
void activate(QWidget* window);
// Presses Tab (or Shift+Tab) from the focused widget until the focus comes
// back where it started, and returns every widget it stopped on, the start
// included; stops after `limit` presses.
QList<QWidget*> tabChain(bool forward = true, int limit = 400);
// Presses Tab until the focused widget is named `name`; false when it never is.
bool tabTo(const QString& name, int limit = 80);
// Presses `key` on the focused widget.
void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

} // namespace vemora::test
