/*
 * Helpers that build the common frame of a page, a scroll area and a waiting view; the widgets
 * they create end up owned by the page or are returned for the caller to place.
 */
#include "features/device/widgets/device_page_parts.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/spinner.h"

#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vemora {

QStackedWidget* addBarAndStack(QWidget* page, AppRouter* router, const QString& title, QStackedWidget* stack)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The closure keeps weak pointers, so a click on the arrow does nothing once the page or the
    // router is gone.
    QPointer<QWidget> self(page);
    QPointer<AppRouter> guard(router);
    layout->addWidget(new AppBar(title, [self, guard] {
        if (self && guard)
            guard->remove(self);
    }));
    if (!stack)
        stack = new QStackedWidget;
    layout->addWidget(stack, 1);
    return stack;
}

QScrollArea* plainScrollArea(const QString& accessibleName, int maxHeight)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    if (maxHeight > 0)
        scroll->setMaximumHeight(maxHeight);
    if (!accessibleName.isEmpty()) {
        scroll->setAccessibleName(accessibleName);
        scroll->setFocusPolicy(Qt::NoFocus);
    }
    // The content is fitted to the viewport's width; with the horizontal bar off, content whose
    // minimum width is larger is cut off at the side.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QWidget* spinnerView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addStretch();
    layout->addWidget(new Spinner, 0, Qt::AlignHCenter);
    layout->addStretch();
    return view;
}

} // namespace vemora
