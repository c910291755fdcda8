#pragma once

#include "shared/services/toast_service.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

namespace vemora {

// The toast host of the application: a centred message, white on a dark
// rounded background, fading in and out over 250 ms. A new toast takes over
// at once, also from one that is fading out. Toasts reach it through the
// toast service (HostToastService).
class ToastHost : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration = ToastService::defaultDuration;
    static constexpr int fadeMs = 250;

    // Installs the host over `window`; the latest installed host shows the toasts.
    explicit ToastHost(QWidget* window);
    ~ToastHost() override;

    static ToastHost* instance();
    void show(const QString& message, std::chrono::milliseconds duration = defaultDuration);
    QString currentMessage() const;
    bool isShowing() const;
    // The message view (for tests of its size and look).
    QLabel* label() const { return m_label; }

signals:
    void toastShown(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    // Runs the opacity to `target`; a running fade stops first.
    void fadeTo(double target);
    QLabel* m_label = nullptr;
    QPointer<QPropertyAnimation> m_fade;
    QGraphicsOpacityEffect* m_effect = nullptr;
    QTimer* m_hideTimer = nullptr;
};

} // namespace vemora
