#include "shared/widgets/app_scroll_behavior.h"

#include "shared/widgets/paginator.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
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
        auto* area = qobject_cast<QAbstractScrollArea*>(watched);
        const bool editable = qobject_cast<QTextEdit*>(watched) || qobject_cast<QPlainTextEdit*>(watched);
        if (area && !editable && !area->property("appScrollBehavior").toBool()
            && (qobject_cast<QAbstractItemView*>(watched) || qobject_cast<QScrollArea*>(watched))) {
            area->setProperty("appScrollBehavior", true);
            applyAppScrollBehavior(area);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vemora
