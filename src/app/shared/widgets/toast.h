#pragma once

#include "shared/services/toast_service.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>

class QLabel;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

namespace vemora {

// The toast host of the application: a centred message, white on a dark
// rounded background, fading in and out over 250 ms. Toasts reach it through
// the toast service (HostToastService).
// One toast is on screen at a time, and none hides another before it could
// be read: a toast that comes while another has been on screen for less than
// the reading time (or its own, shorter, duration) waits, and takes over once
// that time is up; waiting toasts follow in the order they came. A toast
// whose text is the one just before it (on screen or waiting) is not shown
// twice: the one on screen starts its time again. Only the last few waiting
// toasts are kept. A toast that is fading out is replaced at once.
class ToastHost : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration = ToastService::defaultDuration;
    static constexpr int fadeMs = 250;
    // How long a toast keeps the screen, at least, before a waiting one takes over.
    static constexpr std::chrono::milliseconds readingTime = defaultDuration;
    static constexpr int maxWaiting = 3;

    // Installs the host over `window`; the latest installed host shows the toasts.
    explicit ToastHost(QWidget* window);
    ~ToastHost() override;

    static ToastHost* instance();
    void show(const QString& message, std::chrono::milliseconds duration = defaultDuration);
    QString currentMessage() const;
    bool isShowing() const;
    // The toasts waiting for their turn, oldest first.
    QStringList waitingMessages() const;
    // How long the toast on screen is still within its reading time (a
    // waiting toast then takes over, with its own); zero when none is on
    // screen or its reading time is up. Never zero before the host has
    // handled the end of that time.
    std::chrono::milliseconds readingTimeLeft() const;
    // The message view (for tests of its size and look).
    QLabel* label() const { return m_label; }

signals:
    void toastShown(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Waiting {
        QString message;
        std::chrono::milliseconds duration;
    };
    // Puts `message` on screen now, for `duration`.
    void display(const QString& message, std::chrono::milliseconds duration);
    // The on-screen toast's reading time is up, or its time: the next waiting one shows.
    bool showNextWaiting();
    void place();
    // Runs the opacity to `target`; a running fade stops first.
    void fadeTo(double target);
    QLabel* m_label = nullptr;
    QPointer<QPropertyAnimation> m_fade;
    QGraphicsOpacityEffect* m_effect = nullptr;
    QTimer* m_hideTimer = nullptr;
    QTimer* m_readingTimer = nullptr; // runs while the toast on screen is within its reading time
    QList<Waiting> m_waiting;
};

} // namespace vemora
