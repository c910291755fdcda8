/*
 * Gives chosen buttons an accessibility interface of their own, steered by dynamic properties on
 * the button. The public functions install a factory and set the properties; when Qt first asks
 * about a button, the factory checks them and returns the custom interface or null. Qt keeps the
 * interface it was given, so the properties have to be there before that first query, while the
 * interface reads their current values on later questions.
 */
#include "shared/widgets/accessible_button.h"

#include "shared/widgets/accessible_factory.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>

#include <algorithm>

namespace vemora {

namespace {

const char* const kReadAsOne = "accessibleReadAsOne";
const char* const kSelectable = "accessibleSelectable";
const char* const kSelected = "accessibleSelected";

// A button read as one object: pressed (or toggled) by its action, checked
// and selected as the button says, without children of its own.
class OneButtonAccessible : public QAccessibleWidget {
public:
    explicit OneButtonAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    // As Qt reads buttons: checkable ones as check boxes, or radio buttons
    // when one of a group.
    QAccessible::Role role() const override
    {
        if (!button()->isCheckable())
            return QAccessible::Button;
        return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = button()->accessibleName();
            if (!name.isEmpty())
                return name;
            // With no accessible name the label stands in, less its mnemonic marks: "&Play" is
            // read as "Play".
            QString text = button()->text();
            return text.remove(QLatin1Char('&'));
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        if (button()->isDown())
            s.pressed = true;
        if (button()->property(kSelectable).toBool()) {
            s.selectable = true;
            s.selected = button()->property(kSelected).toBool();
        }
        return s;
    }
    QStringList actionNames() const override
    {
        if (!button()->isEnabled())
            return {};
        QStringList names{button()->isCheckable() ? toggleAction() : pressAction()};
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (!button()->isEnabled())
            return;
        // click() also toggles a checkable button, so it serves both actions and emits the same
        // signals as a real click.
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

    // Read as one, only the controls inside (a play button on a card) stay
    // children; the labels and pictures are the button's own name.
    int childCount() const override { return readsAsOne() ? int(controls().size()) : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (!readsAsOne())
            return QAccessibleWidget::child(index);
        const QList<QAccessibleInterface*> kept = controls();
        // Indexes count the kept controls only, so this, childCount() and indexOfChild() have to
        // go through the same list.
        return index >= 0 && index < kept.size() ? kept.at(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!readsAsOne())
            return QAccessibleWidget::indexOfChild(child);
        return int(controls().indexOf(const_cast<QAccessibleInterface*>(child)));
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!readsAsOne())
            return QAccessibleWidget::childAt(x, y);
        // Rectangles and point are in screen coordinates; over a left-out label no child is found
        // and the point belongs to the button itself.
        for (QAccessibleInterface* kept : controls()) {
            if (kept->rect().contains(x, y))
                return kept;
        }
        return nullptr;
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    bool readsAsOne() const { return button()->property(kReadAsOne).toBool(); }
    // Tab focus is what tells a control from decoration. A container without focus counts too when
    // something at any depth inside it takes Tab.
    static bool holdsControl(const QWidget* widget)
    {
        if (widget->focusPolicy() & Qt::TabFocus)
            return true;
        const QList<QWidget*> inside = widget->findChildren<QWidget*>();
        return std::any_of(inside.cbegin(), inside.cend(), [](const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; });
    }
    QList<QAccessibleInterface*> controls() const
    {
        QList<QAccessibleInterface*> kept;
        // The base class is named explicitly: the overrides call controls() themselves and would
        // recurse without end.
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            auto* widget = child ? qobject_cast<QWidget*>(child->object()) : nullptr;
            // A child with no widget behind it cannot be tested for focus and is kept.
            if (child && (!widget || holdsControl(widget)))
                kept.append(child);
        }
        return kept;
    }
};

QAccessibleInterface* oneButtonAccessible(const QString&, QObject* object)
{
    // A widget being destroyed casts to no button any more: left to Qt.
    auto* button = objectAs<QAbstractButton>(object);
    // Null leaves an unmarked button to the other factories and Qt's standard reading.
    if (!button || !(button->property(kReadAsOne).toBool() || button->property(kSelectable).toBool()))
        return nullptr;
    return new OneButtonAccessible(button);
}

void install()
{
    static const bool installed = [] {
        installAccessibleFactory(&oneButtonAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

namespace AccessibleButton {

void readAsOne(QAbstractButton* button)
{
    install();
    button->setProperty(kReadAsOne, true);
}

void setSelected(QAbstractButton* button, bool selected)
{
    install();
    // Worked out before the properties are overwritten. The first call only marks the button and
    // sends no event; after setSelected(b, false), a call with true sends one, and repeating it
    // sends none.
    const bool changed = button->property(kSelectable).toBool() && button->property(kSelected).toBool() != selected;
    button->setProperty(kSelectable, true);
    button->setProperty(kSelected, selected);
    if (changed && QAccessible::isActive()) {
        QAccessible::State state;
        // The flag says that the selected state changed, not what it is now, so it is set for
        // deselecting too; the new value is read from state(), which needs the properties written
        // first.
        state.selected = true;
        QAccessibleStateChangeEvent event(button, state);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace AccessibleButton

} // namespace vemora
