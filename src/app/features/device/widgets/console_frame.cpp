/*
 * Runs a console page that updates by rebuilding: a change asks for a refresh, and the refresh
 * empties the card column and lets the subclass fill it again through buildCards. What must
 * survive the swap is read from the old cards first and applied to the new ones afterwards. The
 * app bar and the log panel lie outside the scrolling column and are not rebuilt. The constructor
 * leaves the column empty, so cards appear only with the first refresh.
 */
#include "features/device/widgets/console_frame.h"

#include "features/device/models/console_log.h"
#include "features/device/widgets/console_log_panel.h"
#include "features/device/widgets/console_widgets.h"
#include "features/device/widgets/layout_items.h"
#include "shared/core/router/app_router.h"
#include "shared/widgets/app_bar.h"

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

ConsoleFrame::ConsoleFrame(AppRouter* router, const QString& objectName, const QString& title,
                           std::function<void()> onQuickTest, QWidget* parent)
    : QWidget(parent), m_router(router)
{
    setObjectName(objectName);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar's handlers hold a guarded pointer, and the router and the log are tested on each
    // click, so clearing does nothing before attachLog.
    QPointer<ConsoleFrame> self(this);
    auto* bar = new AppBar(title, [self] {
        if (self && self->m_router)
            self->m_router->remove(self);
    });
    console::addAppBarAction(bar, QStringLiteral("quickTestButton"), QStringLiteral("▶"), QStringLiteral("快速测试"),
                             std::move(onQuickTest));
    console::addAppBarAction(bar, QStringLiteral("clearLogButton"), QStringLiteral("✕"), QStringLiteral("清空日志"),
                             [self] {
                                 if (self && self->m_log)
                                     self->m_log->clear();
                             });
    layout->addWidget(bar);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("consoleScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("consoleCards"));
    m_cardsLayout = new QVBoxLayout(cards);
    m_cardsLayout->setContentsMargins(16, 16, 16, 16);
    m_cardsLayout->setSpacing(16);
    m_scroll->setWidget(cards);
    layout->addWidget(m_scroll, 1);
}

// The log is kept as a bare pointer and must outlive its use here. Call this once, since each call
// appends another panel. The panel follows `changed` by itself and at once, while the cards wait
// for the queued refresh.
void ConsoleFrame::attachLog(ConsoleLog* log)
{
    m_log = log;
    m_logPanel = new ConsoleLogPanel(log);
    layout()->addWidget(m_logPanel);
    connect(log, &ConsoleLog::changed, this, &ConsoleFrame::scheduleRefresh);
}

void ConsoleFrame::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // With `this` as context the timer dies with the frame. If refreshNow runs before it fires,
    // the flag is already clear and the column is not built a second time.
    QTimer::singleShot(0, this, [this] {
        if (m_refreshQueued)
            refreshNow();
    });
}

void ConsoleFrame::refreshNow()
{
    // Cleared before building, so that a change reported during the build queues a further refresh
    // instead of being lost.
    m_refreshQueued = false;
    QWidget* cards = m_scroll->widget();
    // Rebuilt cards get back the focus and caret of the control that had them.
    QString focusName;
    int caret = -1;
    // The control is remembered by object name, as the widget itself is replaced. A control
    // without a name loses the focus, and names have to be unique and stable across rebuilds. The
    // caret stays -1 for anything but a line edit.
    if (QWidget* focus = QApplication::focusWidget(); focus && cards->isAncestorOf(focus)) {
        focusName = focus->objectName();
        if (auto* edit = qobject_cast<QLineEdit*>(focus))
            caret = edit->cursorPosition();
    }
    const int scroll = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    // Painting is held back so that the emptied column never flashes up.
    setUpdatesEnabled(false);
    discardLayoutItems(m_cardsLayout, true);
    buildCards(m_cardsLayout);
    m_cardsLayout->addStretch(1);
    setUpdatesEnabled(true);
    if (!focusName.isEmpty()) {
        // The control may come back disabled or not at all; the focus is then left alone.
        if (auto* w = cards->findChild<QWidget*>(focusName); w && w->isEnabled()) {
            w->setFocus();
            if (auto* edit = qobject_cast<QLineEdit*>(w); edit && caret >= 0)
                edit->setCursorPosition(caret);
        }
    }
    // The rebuilt column is laid out on the next turn; keep where it was scrolled to.
    m_scroll->verticalScrollBar()->setValue(scroll);
    // A scroll bar clamps its value to the current range, which may not fit the new cards yet, so
    // the position is set once more after the layout has run.
    QPointer<QScrollArea> area(m_scroll);
    QTimer::singleShot(0, m_scroll, [area, scroll] {
        if (area)
            area->verticalScrollBar()->setValue(scroll);
    });
}

} // namespace vemora
