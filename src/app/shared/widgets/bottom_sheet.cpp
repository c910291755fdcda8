/*
 * Shows a view built by the caller as a sheet along the bottom edge of its page. showBottomSheet
 * builds the view, gives it to the sheet, opens and docks it, then waits for the close. Meanwhile
 * the event filter docks it again when the page is resized or the content asks for a new layout.
 */
#include "shared/widgets/bottom_sheet.h"

#include "shared/theme/app_theme.h"

#include <QEvent>
#include <QMouseEvent>

namespace vemora {

BottomSheet::BottomSheet(QWidget* anchor) : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("BottomSheet"));
    setScrimColor(AppTheme::current().colors.scrim);
}

void BottomSheet::dock()
{
    QWidget* view = content();
    if (!view)
        return;
    // Capped at the sheet's own height: a hint of 900 on a page 800 high gives 800 from y = 0, not
    // a top edge at -100.
    const int h = std::min(height(), view->sizeHint().height());
    view->setGeometry(0, height() - h, width(), h);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    const bool result = OverlayDialog::eventFilter(watched, event);
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        dock();
    if (watched == content() && event->type() == QEvent::LayoutRequest)
        dock();
    return result;
}

void BottomSheet::mousePressEvent(QMouseEvent* event)
{
    // Accepted wherever it lands, so the press does not travel on to the page, which is the
    // sheet's parent.
    event->accept();
    if (content() && !content()->geometry().contains(event->position().toPoint()))
        finish({});
}

QCoro::Task<> showBottomSheet(QWidget* anchor, std::function<QWidget*(BottomSheet*)> builder)
{
    auto* sheet = new BottomSheet(anchor);
    QWidget* view = builder(sheet);
    sheet->setContent(view);
    view->installEventFilter(sheet);
    sheet->open();
    sheet->dock();
    co_await sheet->waitClosed();
}

} // namespace vemora
