/*
 * Empties a layout from the front; widget deletion is deferred, so a handler of a removed widget
 * can still finish.
 */
#include "features/device/widgets/layout_items.h"

#include <QLayout>
#include <QWidget>

namespace vemora {

void discardLayoutItems(QLayout* layout, bool unparent)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            if (unparent)
                w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands over the item, and deleting it leaves its widget alone.
        delete item;
    }
}

} // namespace vemora
