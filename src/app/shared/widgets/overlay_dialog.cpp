/*
 * Covers a page or window with a layer that holds one dialog, keeps the keyboard inside it and
 * hands its result to awaiting code. A dialog registers itself when constructed; setContent() and
 * open() then place and show it, and finish() ends it. The shared list of dialogs answers which
 * one is topmost, for callers and for the accessibility tree alike. The result lives in a
 * separately shared DialogCompletion, so a waiter can still read it after the widget has been
 * deleted.
 */
#include "shared/widgets/overlay_dialog.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/accessible_factory.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QMouseEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace vemora {

namespace {
constexpr int dialogAnimationMs = 200;

// Oldest first, so a search from the back meets the newest dialog first. Dialogs enter in the
// constructor and leave in the destructor; a closing one stays listed, and the searches skip it by
// m_closing.
std::vector<QPointer<OverlayDialog>>& openDialogs()
{
    static std::vector<QPointer<OverlayDialog>> dialogs;
    return dialogs;
}

// A plain widget of this program as assistive technology reads it: as Qt
// reads it, except that while a dialog is open on it, that dialog is its only
// child, so the page under the dialog is out of the tree.
class DialogHostAccessible : public QAccessibleWidget {
public:
    explicit DialogHostAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    int childCount() const override { return dialog() ? 1 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (OverlayDialog* open = dialog())
            return index == 0 ? QAccessible::queryAccessibleInterface(open) : nullptr;
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (OverlayDialog* open = dialog())
            return child && child->object() == open ? 0 : -1;
        return QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (OverlayDialog* open = dialog()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(open);
            return iface && iface->rect().contains(x, y) ? iface : nullptr;
        }
        return QAccessibleWidget::childAt(x, y);
    }

private:
    // A dialog that is closing or not yet shown does not count, so the page's own children are
    // back in the tree as soon as finish() is called.
    OverlayDialog* dialog() const
    {
        OverlayDialog* open = OverlayDialog::topmost(widget());
        return open && open->isVisible() ? open : nullptr;
    }
};

QAccessibleInterface* dialogHostAccessible(const QString& className, QObject* object)
{
    // Only where Qt would read a bare widget. A widget already in QWidget's
    // own destructor also reads as a bare QWidget: it is left to Qt, which
    // keeps such widgets out of its cache.
    auto* widget = objectAs<QWidget>(object);
    if (className != QLatin1String("QWidget") || !widget || widget->metaObject() == &QWidget::staticMetaObject)
        return nullptr;
    return new DialogHostAccessible(widget);
}
} // namespace

void OverlayDialog::installAccessibility()
{
    static const bool installed = [] {
        installAccessibleFactory(&dialogHostAccessible);
        return true;
    }();
    (void)installed;
}

// The first result wins: the destructor also calls this, with an empty value, and must not
// overwrite what finish() gave. done is set at once, but the signal waits for the event loop, so
// that waiters do not resume inside the caller, which may be the dialog's destructor.
void DialogCompletion::complete(std::any value)
{
    if (done)
        return;
    done = true;
    result = std::move(value);
    QTimer::singleShot(0, this, [this] { emit completed(); });
}

QWidget* OverlayDialog::hostFor(QWidget* anchor)
{
    // A dialog belongs to the page it was opened from, so a page pushed while it
    // is open covers it, and it shows again when that page is popped.
    for (QWidget* w = anchor; w; w = w->parentWidget()) {
        if (w->property("routePage").toBool())
            return w;
    }
    return anchor ? anchor->window() : nullptr;
}

OverlayDialog::OverlayDialog(QWidget* anchor) : QWidget(hostFor(anchor))
{
    setObjectName(QStringLiteral("OverlayDialog"));
    setAttribute(Qt::WA_NoSystemBackground);
    if (parentWidget()) {
        parentWidget()->installEventFilter(this);
        setGeometry(parentWidget()->rect());
    }
    setFocusPolicy(Qt::StrongFocus);
    openDialogs().push_back(this);
}

OverlayDialog::~OverlayDialog()
{
    auto& dialogs = openDialogs();
    dialogs.erase(std::remove_if(dialogs.begin(), dialogs.end(),
                                 [this](const QPointer<OverlayDialog>& d) { return !d || d == this; }),
                  dialogs.end());
    // Deleted without finish(), for instance along with its page, the dialog still releases its
    // waiters, with no result.
    m_completion->complete({});
}

OverlayDialog* OverlayDialog::topmost(QWidget* host)
{
    auto& dialogs = openDialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if (*it && !(*it)->m_closing && (!host || (*it)->parentWidget() == host))
            return *it;
    }
    return nullptr;
}

OverlayDialog* OverlayDialog::topmostOver(QWidget* page)
{
    if (!page)
        return nullptr;
    QWidget* window = page->window();
    auto& dialogs = openDialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if (*it && !(*it)->m_closing && ((*it)->parentWidget() == page || (*it)->parentWidget() == window))
            return *it;
    }
    return nullptr;
}

void OverlayDialog::setContent(QWidget* content)
{
    m_content = content;
    content->setParent(this);
    content->adjustSize();
    // The hint alone can be below a minimum size: a card hinted at 90 × 100 with a minimum of 120
    // × 120 becomes 120 × 120, and in an 800 × 600 layer it goes to (340, 240).
    const QSize size = content->sizeHint().expandedTo(content->minimumSize());
    content->resize(size);
    content->move((width() - size.width()) / 2, (height() - size.height()) / 2);
}

void OverlayDialog::open()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    // Measured and centred again, as the content may have changed size since setContent().
    if (m_content)
        setContent(m_content);
    if (QWidget* focused = QApplication::focusWidget(); focused && !isAncestorOf(focused))
        m_returnFocus = focused;
    show();
    raise();
    // The keyboard moves onto the dialog's first control.
    const QList<QWidget*> stops = focusStops();
    if (stops.isEmpty())
        setFocus();
    else
        stops.first()->setFocus(Qt::TabFocusReason);
    if (!AppRouter::animationsEnabled()) {
        setAnimationValue(1.0);
        return;
    }
    setAnimationValue(0.0);
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(dialogAnimationMs);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setAnimationValue(v.toDouble()); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayDialog::finish(std::any result)
{
    if (m_closing)
        return;
    // Set before anything else, so a second finish() is ignored, topmost() passes this dialog over
    // and focusNextPrevChild() no longer holds the Tab key.
    m_closing = true;
    // Waiters resume on a later turn of the event loop, so they may run while the closing
    // animation is still going.
    m_completion->complete(std::move(result));
    // The keyboard goes back where it was, unless it has moved on meanwhile.
    if (QWidget* back = m_returnFocus; back && back->isVisible() && back->isEnabled()) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused == this || isAncestorOf(focused))
            back->setFocus(Qt::OtherFocusReason);
    }
    if (!AppRouter::animationsEnabled() || !isVisible()) {
        hide();
        deleteLater();
        return;
    }
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(dialogAnimationMs);
    anim->setStartValue(m_value);
    anim->setEndValue(0.0);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setAnimationValue(v.toDouble()); });
    connect(anim, &QVariantAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

QCoro::Task<std::any> OverlayDialog::waitClosed()
{
    // The coroutine keeps its own share: the dialog may be deleted during the wait, and nothing
    // after it touches the dialog. One that is already done is not waited for, since its signal
    // may have passed.
    std::shared_ptr<DialogCompletion> completion = m_completion;
    if (!completion->done)
        co_await qCoro(completion.get(), &DialogCompletion::completed);
    co_return completion->result;
}

void OverlayDialog::setAnimationValue(double value)
{
    m_value = value;
    if (m_content) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_content->graphicsEffect());
        // At full value the effect is removed (Qt deletes it) rather than left at opacity 1, so
        // the resting dialog paints directly and not through an offscreen image.
        if (value >= 1.0) {
            if (effect)
                m_content->setGraphicsEffect(nullptr);
        } else {
            if (!effect) {
                effect = new QGraphicsOpacityEffect(m_content);
                m_content->setGraphicsEffect(effect);
            }
            effect->setOpacity(value);
        }
    }
    update();
}

bool OverlayDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        if (m_content)
            m_content->move((width() - m_content->width()) / 2, (height() - m_content->height()) / 2);
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::paintBackdrop(QPainter& painter)
{
    QColor scrim = m_scrim;
    // The scrim fades with the content: halfway, an alpha of 138 is painted as 69.
    scrim.setAlphaF(m_scrim.alphaF() * m_value);
    painter.fillRect(rect(), scrim);
}

void OverlayDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBackdrop(painter);
}

QList<QWidget*> OverlayDialog::focusStops() const
{
    QList<QWidget*> stops;
    // The focus chain is a ring through the whole window, so the walk ends when it comes back to
    // this dialog, and widgets outside the dialog have to be sorted out on the way.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            stops.append(w);
    }
    return stops;
}

bool OverlayDialog::focusNextPrevChild(bool next)
{
    // Closing (or hidden while it has the keyboard): the focus leaves as usual.
    if (m_closing || !isVisible())
        return QWidget::focusNextPrevChild(next);
    const QList<QWidget*> stops = focusStops();
    // Reported as handled, or Tab would move the focus out to the page beneath.
    if (stops.isEmpty())
        return true;
    // Wraps at both ends: with three stops, going back from index 0 gives (0 - 1 + 3) % 3 = 2.
    // When the focus is on none of the stops, the first one gets it.
    qsizetype at = stops.indexOf(QApplication::focusWidget());
    at = at < 0 ? 0 : (at + (next ? 1 : -1) + stops.size()) % stops.size();
    stops.at(at)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void OverlayDialog::mousePressEvent(QMouseEvent* event)
{
    // A tap on the dimmed area is swallowed: the dialog stays open.
    event->accept();
}

} // namespace vemora
