#include "shared/widgets/toast.h"

#include "shared/core/router/app_router.h"
#include "utils/logger.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vemora {

namespace {
QPointer<ToastHost>& currentHost()
{
    static QPointer<ToastHost> host;
    return host;
}
} // namespace

ToastHost::ToastHost(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("ToastHost"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("toastLabel"));
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setTextFormat(Qt::PlainText); // messages may come from the server
    // Its colours are the application style sheet's (#toastLabel).
    m_label->setStyleSheet(QStringLiteral("QLabel { padding: 10px 16px; font-size: 14px; }"));
    m_effect = new QGraphicsOpacityEffect(m_label);
    m_effect->setOpacity(0.0);
    m_label->setGraphicsEffect(m_effect);
    // Precise: a toast is never cut short of its time by a timer that fires early.
    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setTimerType(Qt::PreciseTimer);
    connect(m_hideTimer, &QTimer::timeout, this, [this] {
        if (!showNextWaiting())
            fadeTo(0.0);
    });
    m_readingTimer = new QTimer(this);
    m_readingTimer->setSingleShot(true);
    m_readingTimer->setTimerType(Qt::PreciseTimer);
    connect(m_readingTimer, &QTimer::timeout, this, [this] { showNextWaiting(); });
    if (window)
        window->installEventFilter(this);
    QWidget::hide();
    currentHost() = this;
}

ToastHost::~ToastHost()
{
    if (currentHost() == this)
        currentHost() = nullptr;
}

ToastHost* ToastHost::instance() { return currentHost(); }

void ToastHost::place()
{
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    // As wide as the text on one line (with the label's padding), up to most of
    // the window; only a longer text wraps, at word boundaries where it has them.
    const int maxWidth = std::max(120, width() - 80);
    m_label->setWordWrap(false);
    const int natural = m_label->sizeHint().width();
    m_label->setWordWrap(true);
    const int labelWidth = std::min(natural, maxWidth);
    m_label->resize(labelWidth, m_label->heightForWidth(labelWidth));
    m_label->move((width() - m_label->width()) / 2, (height() - m_label->height()) / 2);
}

void ToastHost::fadeTo(double target)
{
    if (m_fade) {
        // A fade still running (the previous toast leaving) must not finish:
        // its end would hide the toast shown now.
        m_fade->disconnect(this);
        m_fade->stop();
    }
    auto* anim = new QPropertyAnimation(m_effect, "opacity", this);
    anim->setDuration(AppRouter::animationsEnabled() ? fadeMs : 0);
    anim->setEndValue(target);
    if (target <= 0.0)
        connect(anim, &QPropertyAnimation::finished, this, &QWidget::hide);
    m_fade = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastHost::show(const QString& message, std::chrono::milliseconds duration)
{
    if (isShowing()) {
        if (m_waiting.isEmpty() && message == m_label->text()) {
            // The same words again: the toast on screen starts its time again.
            display(message, duration);
            return;
        }
        if (!m_waiting.isEmpty() && message == m_waiting.last().message) {
            m_waiting.last().duration = std::max(m_waiting.last().duration, duration);
            return;
        }
        if (m_readingTimer->isActive() || !m_waiting.isEmpty()) {
            m_waiting.append({message, duration});
            if (m_waiting.size() > maxWaiting) {
                log.w(QStringLiteral("[Toast] too many toasts at once, not shown: ") + m_waiting.first().message);
                m_waiting.removeFirst();
            }
            return;
        }
    }
    display(message, duration);
}

void ToastHost::display(const QString& message, std::chrono::milliseconds duration)
{
    m_label->setText(message);
    place();
    QWidget::show();
    raise();
    fadeTo(1.0);
    const int ms = static_cast<int>(duration.count());
    m_hideTimer->start(ms + fadeMs);
    m_readingTimer->start(static_cast<int>(std::min<qint64>(ms, readingTime.count())) + fadeMs);
    emit toastShown(message);
}

bool ToastHost::showNextWaiting()
{
    if (m_waiting.isEmpty())
        return false;
    const Waiting next = m_waiting.takeFirst();
    display(next.message, next.duration);
    return true;
}

QStringList ToastHost::waitingMessages() const
{
    QStringList messages;
    for (const Waiting& waiting : m_waiting)
        messages.append(waiting.message);
    return messages;
}

std::chrono::milliseconds ToastHost::readingTimeLeft() const
{
    if (!isShowing() || !m_readingTimer->isActive())
        return std::chrono::milliseconds(0);
    // A timer that is due but not yet handled still counts a moment.
    return std::max(std::chrono::milliseconds(1), m_readingTimer->remainingTimeAsDuration());
}

QString ToastHost::currentMessage() const { return isShowing() ? m_label->text() : QString(); }

bool ToastHost::isShowing() const { return isVisible() && m_hideTimer->isActive(); }

bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible())
        QTimer::singleShot(0, this, [this] { raise(); });
    return QWidget::eventFilter(watched, event);
}

} // namespace vemora
