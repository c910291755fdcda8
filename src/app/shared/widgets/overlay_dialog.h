#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace vemora {

// Completes once with the dialog's result; resumes waiters on the next turn
// of the event loop.
class DialogCompletion : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::any result;
    void complete(std::any value);
signals:
    void completed();
};

// A modal layer over the whole window that holds one dialog. A tap outside the
// dialog does nothing; only its own controls (or the router's pop) close it.
// Awaited as a task, never with a nested event loop.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    // Covers the page `anchor` sits on (its window when it is on no page).
    explicit OverlayDialog(QWidget* anchor);
    static QWidget* hostFor(QWidget* anchor);
    ~OverlayDialog() override;

    // Makes assistive technology read only the topmost dialog of a page (or
    // window) while one is open: the page beneath leaves the tree as it
    // leaves the Tab chain. Called once the application exists, before any
    // page is built.
    static void installAccessibility();

    // The topmost open dialog over `host` (any host when null), or null.
    static OverlayDialog* topmost(QWidget* host);
    // The topmost open dialog the user sees over `page`: its own, or one over
    // the page's whole window.
    static OverlayDialog* topmostOver(QWidget* page);

    // Sets the dialog view, centred.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // Closes with `result` (an empty value means no result).
    void finish(std::any result);
    bool isFinished() const { return m_completion->done; }

    // Whether a back request (Escape) closes it without a result.
    bool isBackDismissible() const { return m_backDismissible; }
    void setBackDismissible(bool on) { m_backDismissible = on; }
    // What a back request does while the dialog is not back-dismissible
    // (nothing unless a handler is set).
    void setBlockedBackHandler(std::function<void()> handler) { m_blockedBack = std::move(handler); }
    void handleBlockedBack()
    {
        if (m_blockedBack)
            m_blockedBack();
    }

    void setScrimColor(const QColor& color) { m_scrim = color; update(); }

    // Waits until the dialog has closed and returns its result.
    QCoro::Task<std::any> waitClosed();
    std::shared_ptr<DialogCompletion> completion() const { return m_completion; }

    // Shows the layer and runs the opening animation.
    void open();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Tab and Shift+Tab go round the dialog's own controls while it is open.
    bool focusNextPrevChild(bool next) override;
    // 0..1 while opening or closing.
    double animationValue() const { return m_value; }
    virtual void paintBackdrop(QPainter& painter);
    QPixmap m_snapshot;

private:
    void setAnimationValue(double value);
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_returnFocus; // where the keyboard was before the dialog opened
    QList<QWidget*> focusStops() const;
    std::shared_ptr<DialogCompletion> m_completion = std::make_shared<DialogCompletion>();
    QColor m_scrim{0, 0, 0, 138};
    double m_value = 1.0;
    bool m_backDismissible = true;
    std::function<void()> m_blockedBack;
    bool m_closing = false;
};

// Shows `dialog` with `content` and completes with the result the dialog
// closes with when that is a T, or nothing.
template<typename T>
QCoro::Task<std::optional<T>> openForResult(OverlayDialog* dialog, QWidget* content)
{
    dialog->setContent(content);
    dialog->open();
    const std::any result = co_await dialog->waitClosed();
    if (const T* value = std::any_cast<T>(&result))
        co_return *value;
    co_return std::nullopt;
}

} // namespace vemora
