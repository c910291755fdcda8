#include "shared/widgets/focus_style.h"

#include "shared/widgets/accessible_factory.h"

#include "shared/theme/focus_ring.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyleOption>
#include <QTextEdit>
#include <QTimer>

namespace vemora {

namespace {

// The widget a style call is about: the one given, else the option's.
const QWidget* subject(const QStyleOption* option, const QWidget* widget)
{
    if (widget)
        return widget;
    return option ? qobject_cast<const QWidget*>(option->styleObject) : nullptr;
}

// The control a focus frame is around.
const QWidget* framed(const QStyleOption* option, const QWidget* widget)
{
    auto* frame = qobject_cast<const QFocusFrame*>(subject(option, widget));
    return frame ? frame->widget() : nullptr;
}

bool isTextEntry(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w)
           || qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// Whether `owner` hands its focus on, through its focus proxies, to `focused`.
bool handsFocusTo(const QWidget* owner, const QWidget* focused)
{
    for (const QWidget* p = owner->focusProxy(); p; p = p->focusProxy()) {
        if (p == focused)
            return true;
    }
    return false;
}

// The focus frame, shown again once a scrolled page brings its control into
// view (the frame only hides itself when its control leaves the view).
class RingFrame : public QFocusFrame {
public:
    using QFocusFrame::QFocusFrame;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool result = QFocusFrame::eventFilter(watched, event);
        if (widget() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            const bool inView = parentWidget() && parentWidget()->rect().intersects(geometry())
                                && widget()->isVisible();
            if (inView != isVisible())
                setVisible(inView);
        }
        return result;
    }
};

// Keeps the one focus frame on the control that the keyboard focused.
class FocusFrameKeeper : public QObject {
public:
    explicit FocusFrameKeeper(QObject* parent) : QObject(parent)
    {
        connect(qApp, &QApplication::focusChanged, this, &FocusFrameKeeper::refresh);
    }

    QWidget* ringed() const { return m_frame && m_frame->isVisible() ? m_frame->widget() : nullptr; }

    void refresh()
    {
        QWidget* focused = QApplication::focusWidget();
        QWidget* target = focused && FocusStyle::showsRing(focused) ? FocusStyle::ringTarget(focused) : nullptr;
        if (!target) {
            if (m_frame)
                m_frame->setWidget(nullptr);
            return;
        }
        if (!m_frame) {
            m_frame = new RingFrame(target->window());
            m_frame->setObjectName(QStringLiteral("focusRing"));
        }
        m_frame->setWidget(target);
        m_frame->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && objectAs<QWidget>(watched)) {
            // Qt marks a window when the keyboard moves its focus but never
            // unmarks it: a press of the mouse does, so the ring goes until
            // the keyboard is used again.
            QWidget* window = static_cast<QWidget*>(watched)->window();
            if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
                window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                if (QWidget* focus = QApplication::focusWidget())
                    focus->update();
                refresh();
            }
        } else if (event->type() == QEvent::KeyPress && objectAs<QWidget>(watched)) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Tab on the only control, or between the links of one text,
            // keeps the focus where it is: the window is still being used by
            // the keyboard, and the ring has to appear.
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
                static_cast<QWidget*>(watched)->window()->setAttribute(Qt::WA_KeyboardFocusChange, true);
                QTimer::singleShot(0, this, &FocusFrameKeeper::refresh);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<RingFrame> m_frame;
};

FocusFrameKeeper* g_keeper = nullptr;

} // namespace

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Controls get the focus frame's ring; only the current row of a list
    // view is ringed here, inside the view.
    if (!(option->state & State_KeyboardFocusChange) || !qobject_cast<const QAbstractItemView*>(widget))
        return;
    FocusRing::paint(*painter, QRectF(option->rect), 4);
}

void FocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    if (element != CE_FocusFrame) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QWidget* control = framed(option, widget);
    if (!control)
        return;
    FocusRing::paint(*painter, QRectF(option->rect), FocusRing::radiusOf(control) + FocusRing::outsetOf(control),
                     FocusRing::onDarkOf(control));
}

int FocusStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) {
        if (const QWidget* control = framed(option, widget))
            return FocusRing::outsetOf(control);
        return 0;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int FocusStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const
{
    // The ring is drawn above the control and its children.
    if (hint == SH_FocusFrame_AboveWidget)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void FocusStyle::install()
{
    if (!qApp || qobject_cast<FocusStyle*>(QApplication::style()))
        return;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QApplication::setStyle(new FocusStyle);
    g_keeper = new FocusFrameKeeper(qApp);
    qApp->installEventFilter(g_keeper);
}

bool FocusStyle::showsRing(const QWidget* widget)
{
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QWidget* FocusStyle::ringTarget(QWidget* focused)
{
    if (!focused || focused->isWindow())
        return nullptr;
    QWidget* target = focused;
    for (QWidget* p = target->parentWidget(); p && !p->isWindow() && handsFocusTo(p, focused); p = p->parentWidget())
        target = p;
    for (const QWidget* w : {focused, target}) {
        if (const QVariant ring = w->property("focusRing"); ring.isValid() && !ring.toBool())
            return nullptr;
    }
    // A bare text field shows its focus by its own border.
    if (target == focused && isTextEntry(focused) && !focused->property("focusRing").toBool())
        return nullptr;
    return target;
}

QWidget* FocusStyle::ringedWidget() { return g_keeper ? g_keeper->ringed() : nullptr; }

} // namespace vemora
