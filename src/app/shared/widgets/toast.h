#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;
class QGraphicsOpacityEffect;
class QTimer;

namespace vemora {

// The toast host of the application: a centred message, white on a dark
// rounded background, fading in and out over 250 ms.
class ToastHost : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration{2300};
    static constexpr int fadeMs = 250;

    // Installs the host over `window`; the latest installed host shows the toasts.
    explicit ToastHost(QWidget* window);
    ~ToastHost() override;

    static ToastHost* instance();
    void show(const QString& message, std::chrono::milliseconds duration = defaultDuration);
    QString currentMessage() const;
    bool isShowing() const;

    // The last message any toast was asked to show (kept also without a host).
    static QString lastMessage();

signals:
    void toastShown(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QLabel* m_label = nullptr;
    QGraphicsOpacityEffect* m_effect = nullptr;
    QTimer* m_hideTimer = nullptr;
};

// Shows a toast through the application's host.
void showToast(const QString& message, std::chrono::milliseconds duration = ToastHost::defaultDuration);

} // namespace vemora
