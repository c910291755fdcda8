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
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            QWidget* window = static_cast<QWidget*>(watched)->window();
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

} // namespace vemora
