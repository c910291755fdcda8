#include "shared/widgets/toast.h"

#include "shared/core/router/app_router.h"
#include "utils/logger.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

namespace {
QPointer<ToastHost>& currentHost()
{
    static QPointer<ToastHost> host;
    return host;
}
QString& lastToastMessage()
{
    static QString message;
    return message;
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
    // Its colours are the application style sheet's (#toastLabel).
    m_label->setStyleSheet(QStringLiteral("QLabel { padding: 10px 16px; font-size: 14px; }"));
    m_effect = new QGraphicsOpacityEffect(m_label);
    m_effect->setOpacity(0.0);
    m_label->setGraphicsEffect(m_effect);
    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, [this] {
        auto* anim = new QPropertyAnimation(m_effect, "opacity", this);
        anim->setDuration(AppRouter::animationsEnabled() ? fadeMs : 0);
        anim->setEndValue(0.0);
        connect(anim, &QPropertyAnimation::finished, this, &QWidget::hide);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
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

QString ToastHost::lastMessage() { return lastToastMessage(); }

void ToastHost::place()
{
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    const int maxWidth = std::max(120, width() - 80);
    m_label->setMaximumWidth(maxWidth);
    m_label->adjustSize();
    m_label->move((width() - m_label->width()) / 2, (height() - m_label->height()) / 2);
}

void ToastHost::show(const QString& message, std::chrono::milliseconds duration)
{
    lastToastMessage() = message;
    m_label->setText(message);
    place();
    QWidget::show();
    raise();
    auto* anim = new QPropertyAnimation(m_effect, "opacity", this);
    anim->setDuration(AppRouter::animationsEnabled() ? fadeMs : 0);
    anim->setEndValue(1.0);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    m_hideTimer->start(static_cast<int>(duration.count()) + fadeMs);
    emit toastShown(message);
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

void showToast(const QString& message, std::chrono::milliseconds duration)
{
    if (ToastHost* host = ToastHost::instance()) {
        host->show(message, duration);
        return;
    }
    lastToastMessage() = message;
    log.i(QStringLiteral("[Toast] ") + message);
}

} // namespace vemora
