#include "shared/widgets/focus_style.h"

#include "shared/theme/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QStyleOption>

namespace vemora {

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    if (!(option->state & State_KeyboardFocusChange))
        return; // focus given by a click shows no frame
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The text colour reads on the page and on a filled brand-coloured button alike.
    painter->setPen(QPen(AppTheme::current().colors.onSurface, 2));
    painter->setBrush(Qt::NoBrush);
    const QRectF ring = QRectF(option->rect).adjusted(1, 1, -1, -1);
    painter->drawRoundedRect(ring, 4, 4);
    painter->restore();
}

namespace {
// Qt marks a window when the keyboard moves its focus but never unmarks it: a
// press of the mouse does, so the frame goes until the keyboard is used again.
class PointerFocusWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every object's events pass here, also those of libraries built
        // without C++ type information: the meta-object decides.
        auto* widget = event->type() == QEvent::MouseButtonPress ? qobject_cast<QWidget*>(watched) : nullptr;
        if (widget) {
            QWidget* window = widget->window();
            if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
                window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                if (QWidget* focus = QApplication::focusWidget())
                    focus->update();
            }
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

namespace {
// Paints the ring after the button has painted itself.
class KeyboardFocusRing : public QObject {
public:
    KeyboardFocusRing(QWidget* button, const QColor& color, qreal radius)
        : QObject(button), m_color(color), m_radius(radius)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_painting)
            return QObject::eventFilter(watched, event);
        auto* button = static_cast<QWidget*>(watched);
        m_painting = true;
        watched->event(event); // the button's own painting first
        m_painting = false;
        if (FocusStyle::showsRing(button)) {
            QPainter painter(button);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(m_color, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(button->rect()).adjusted(2, 2, -2, -2), m_radius, m_radius);
        }
        return true;
    }

private:
    QColor m_color;
    qreal m_radius;
    bool m_painting = false;
};
} // namespace

void FocusStyle::ringOnKeyboardFocus(QWidget* button, const QColor& color, qreal radius)
{
    button->installEventFilter(new KeyboardFocusRing(button, color, radius));
}

void FocusStyle::install()
{
    if (!qApp || qobject_cast<FocusStyle*>(QApplication::style()))
        return;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QApplication::setStyle(new FocusStyle);
    qApp->installEventFilter(new PointerFocusWatcher(qApp));
}

bool FocusStyle::showsRing(const QWidget* widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

} // namespace vemora
