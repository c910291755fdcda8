#include "shared/widgets/app_scroll_behavior.h"

#include "shared/widgets/accessible_factory.h"

#include "shared/widgets/paginator.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTextEdit>

namespace vemora {

void AppScrollBehavior::install()
{
    static AppScrollBehavior* behavior = nullptr;
    if (behavior || !qApp)
        return;
    behavior = new AppScrollBehavior(qApp);
    qApp->installEventFilter(behavior);
}

bool AppScrollBehavior::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish) {
        auto* area = objectAs<QAbstractScrollArea>(watched);
        const bool editable = objectAs<QTextEdit>(watched) || objectAs<QPlainTextEdit>(watched);
        if (area && !editable && !area->property("appScrollBehavior").toBool()
            && (objectAs<QAbstractItemView>(watched) || objectAs<QScrollArea>(watched))) {
            area->setProperty("appScrollBehavior", true);
            applyAppScrollBehavior(area);
        }
    }
    // Every object's events pass here, also those of libraries built without
    // C++ type information: the meta-object decides.
    auto* wheeled = event->type() == QEvent::Wheel ? objectAs<QWidget>(watched) : nullptr;
    if (wheeled) {
        // A row that scrolls only sideways (tabs, a wide table) takes the
        // wheel, plain or with shift, as a sideways scroll.
        auto* area = qobject_cast<QAbstractScrollArea*>(wheeled->parentWidget());
        if (area && area->viewport() == watched && area->verticalScrollBar()->maximum() == 0
            && area->horizontalScrollBar()->maximum() > 0) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const QPoint pixels = wheel->pixelDelta();
            const QPoint angle = wheel->angleDelta();
            int delta = 0;
            if (!pixels.isNull())
                delta = pixels.y() != 0 ? pixels.y() : pixels.x();
            else
                delta = (angle.y() != 0 ? angle.y() : angle.x()) * 48 / 120; // 48 px a notch
            QScrollBar* bar = area->horizontalScrollBar();
            bar->setValue(bar->value() - delta);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vemora
