/*
 * Turns a plain Return or Enter press on a focused, usable button into a click and swallows the
 * key.
 */
#include "shared/core/router/enter_presses_buttons.h"

#include "shared/widgets/accessible_factory.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace vemora {

bool EnterPressesButtons::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad's Enter carries KeypadModifier, so that flag is ignored; Ctrl+Enter still passes
    // through.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || mods != Qt::NoModifier)
        return false;
    // Every object of the process passes here, some without C++ type information.
    auto* button = objectAs<QAbstractButton>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible())
        return false;
    if (auto* push = objectAs<QPushButton>(button); push && (push->autoDefault() || push->isDefault()))
        return false;
    // A held key clicks once; its repeats are swallowed without another click.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

} // namespace vemora
