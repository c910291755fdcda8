#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class ConsoleLog;
class ConsoleLogPanel;

// The frame both diagnostic consoles share: an app bar with the title, the
// quick test and the log clearing, a scrolling column of cards built afresh
// on every refresh, and the live log panel below. Refreshes asked for in one
// turn of the event loop are coalesced; a rebuilt column keeps the scroll
// position and gives back the focus (and caret) of the control that had it.
class ConsoleFrame : public QWidget {
    Q_OBJECT
public:
    ConsoleLogPanel* logPanel() const { return m_logPanel; }
    // Shows the current values now instead of at the next turn of the event loop.
    void refreshNow();

protected:
    // `onQuickTest` runs when the quick-test action is clicked.
    ConsoleFrame(AppRouter* router, const QString& objectName, const QString& title, std::function<void()> onQuickTest,
                 QWidget* parent);
    // Shows `log` below the cards and lets the app bar clear it; each new line refreshes.
    void attachLog(ConsoleLog* log);
    // Adds the cards as the current values show them to a fresh column.
    virtual void buildCards(QVBoxLayout* column) = 0;
    void scheduleRefresh();

private:
    QPointer<AppRouter> m_router;
    bool m_refreshQueued = false;
    // The log and its panel, once attached.
    ConsoleLog* m_log = nullptr;
    ConsoleLogPanel* m_logPanel = nullptr;
    // The scrolling column; the cards are the scroll area's widget.
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
};

} // namespace vemora
