/*
 * Walks Qt's accessibility tree and the keyboard focus, so that a test meets a window as a screen
 * reader or a keyboard user does. One depth-first walk over the visible objects feeds both the
 * wait for an object by role and name and the spoken transcript; it reads the live tree on each
 * call and caches nothing. The keyboard half sends key clicks to whichever widget has the focus,
 * so a window has to be shown and active, with something focused in it, before a Tab walk gets
 * anywhere. Interface pointers handed out belong to Qt's accessibility cache, not to the caller.
 */
#include "accessibility_walk.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace vemora::test {

namespace {

// Pre-order: a child is appended before its own children, and `iface` itself is not. A null child
// is passed over, since an index may have no interface behind it.
void collect(QAccessibleInterface* iface, QList<QAccessibleInterface*>& out)
{
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child || child->state().invisible)
            continue;
        out.append(child);
        collect(child, out);
    }
}

QString roleName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
        return QStringLiteral("button");
    case QAccessible::CheckBox:
        return QStringLiteral("check box");
    case QAccessible::RadioButton:
        return QStringLiteral("radio button");
    case QAccessible::PageTab:
        return QStringLiteral("page tab");
    case QAccessible::EditableText:
        return QStringLiteral("text field");
    case QAccessible::StaticText:
        return QStringLiteral("text");
    case QAccessible::Slider:
        return QStringLiteral("slider");
    case QAccessible::ListItem:
        return QStringLiteral("list item");
    case QAccessible::Graphic:
        return QStringLiteral("image");
    case QAccessible::ProgressBar:
        return QStringLiteral("progress bar");
    // Roles without a word of their own keep their number, so two unlisted roles still read
    // differently.
    default:
        return QStringLiteral("role %1").arg(int(role));
    }
}

} // namespace

QList<QAccessibleInterface*> shownAccessibles(QWidget* root)
{
    QList<QAccessibleInterface*> all;
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(root))
        collect(iface, all);
    return all;
}

QAccessibleInterface* findShown(QWidget* root, QAccessible::Role role, const QString& name, int timeoutMs)
{
    QAccessibleInterface* found = nullptr;
    // The tree is walked afresh on each poll, because qWaitFor runs the event loop in between and
    // objects may come and go. On a timeout `found` is still null, which is what the caller tests.
    QTest::qWaitFor([&] {
        for (QAccessibleInterface* iface : shownAccessibles(root)) {
            if (iface->role() == role && iface->text(QAccessible::Name) == name) {
                found = iface;
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

bool runAction(QAccessibleInterface* iface, const QString& action)
{
    if (!iface || !iface->actionInterface())
        return false;
    const QStringList names = iface->actionInterface()->actionNames();
    // value(0) of an empty list is an empty string, so an object without actions is turned away by
    // the check below.
    const QString chosen = action.isEmpty() ? names.value(0) : action;
    if (chosen.isEmpty() || !names.contains(chosen))
        return false;
    iface->actionInterface()->doAction(chosen);
    // True says that the action was offered and asked for, not that it had an effect.
    return true;
}

QStringList readOut(QWidget* root)
{
    QStringList lines;
    for (QAccessibleInterface* iface : shownAccessibles(root)) {
        QString name = iface->text(QAccessible::Name);
        // A text without a name is read by its value, which then stands in the name's place in the
        // line.
        if (iface->role() == QAccessible::StaticText && name.isEmpty())
            name = iface->text(QAccessible::Value);
        if (name.isEmpty())
            continue;
        QString line = roleName(iface->role()) + QLatin1Char(' ') + name;
        // A slider named Volume at 40 reads "slider Volume = 40". A value equal to the name is
        // dropped, as it would be said twice.
        const QString value = iface->text(QAccessible::Value);
        if (!value.isEmpty() && iface->role() != QAccessible::StaticText && value != name)
            line += QStringLiteral(" = ") + value;
        const QString description = iface->text(QAccessible::Description);
        if (!description.isEmpty())
            line += QStringLiteral(" (") + description + QLatin1Char(')');
        if (iface->state().checked)
            line += QStringLiteral(" [checked]");
        if (iface->state().selected)
            line += QStringLiteral(" [selected]");
        if (iface->state().disabled)
            line += QStringLiteral(" [disabled]");
        lines.append(line);
    }
    return lines;
}

QString accessibleNameOf(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

void activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    (void)QTest::qWaitForWindowActive(window);
}

void pressKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Without a focused widget the key goes nowhere, and the walks below see that as no focus.
    QWidget* focused = QApplication::focusWidget();
    if (focused)
        QTest::keyClick(focused, Qt::Key(key), modifiers);
}

QList<QWidget*> tabChain(bool forward, int limit)
{
    QList<QWidget*> stops;
    QWidget* start = QApplication::focusWidget();
    if (!start)
        return stops;
    stops.append(start);
    for (int i = 0; i < limit; ++i) {
        // Qt reports Shift+Tab as Key_Backtab with the shift modifier, so both are sent together.
        pressKey(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        QWidget* now = QApplication::focusWidget();
        // Any repeated stop ends the walk, not just the start: focus going A, B, C, B returns A,
        // B, C instead of circling until `limit`.
        if (!now || now == start || stops.contains(now))
            break;
        stops.append(now);
    }
    return stops;
}

bool tabTo(const QString& name, int limit)
{
    // The name is checked before the press, so a widget that already has the focus counts without
    // a Tab. The check after the loop covers where the last press landed.
    for (int i = 0; i < limit; ++i) {
        if (QWidget* focused = QApplication::focusWidget(); focused && accessibleNameOf(focused) == name)
            return true;
        pressKey(Qt::Key_Tab);
    }
    QWidget* focused = QApplication::focusWidget();
    return focused && accessibleNameOf(focused) == name;
}

} // namespace vemora::test
