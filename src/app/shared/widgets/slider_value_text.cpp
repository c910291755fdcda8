/*
 * Keeps a slider's spoken value in a dynamic property and lets Qt's accessibility layer read it.
 * The first text set on a slider also decides which accessible interface it gets: the factory
 * looks for the property and builds the text-aware kind only when it is there. Later texts just
 * replace the property and announce a value change. That property is the one state shared by the
 * setter, the getter, the factory and the interface.
 */
#include "shared/widgets/slider_value_text.h"

#include "shared/widgets/accessible_factory.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>

namespace vemora {

namespace {

constexpr char kValueText[] = "accessibleValueText";

// A slider with a value text: the slider role, the number through the value
// interface (so it can still be set), and the text as its value text.
class TextValueSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TextValueSliderAccessible(QAbstractSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast selects the value-interface base, whose address can differ from the object's
        // own, and the caller receives a bare void pointer.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            const QString shown = sliderValueText(slider());
            return shown.isEmpty() ? QString::number(slider()->value()) : shown;
        }
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
};

QAccessibleInterface* textValueSliderAccessible(const QString&, QObject* object)
{
    auto* slider = objectAs<QAbstractSlider>(object);
    // Null leaves other objects, and sliders never given a text, to Qt's remaining factories.
    if (slider && slider->property(kValueText).isValid())
        return new TextValueSliderAccessible(slider);
    return nullptr;
}

} // namespace

void setSliderValueText(QAbstractSlider* slider, const QString& text)
{
    static const bool installed = [] {
        installAccessibleFactory(&textValueSliderAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    if (!slider)
        return;
    const QVariant held = slider->property(kValueText);
    // Validity is tested apart from the text: a first call with an empty text still marks the
    // slider, while a repeated text sends no event.
    if (held.isValid() && held.toString() == text)
        return;
    // Stored before the query below, which may itself build the interface through the factory and
    // needs to find the property by then.
    slider->setProperty(kValueText, text);
    if (!held.isValid()) {
        // An interface made before (setting the name makes one) is the plain
        // one: drop it, so that the next question builds this kind.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
        if (iface && !dynamic_cast<TextValueSliderAccessible*>(iface))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(slider, slider->value());
        QAccessible::updateAccessibility(&event);
    }
}

QString sliderValueText(const QAbstractSlider* slider)
{
    return slider ? slider->property(kValueText).toString() : QString();
}

} // namespace vemora
