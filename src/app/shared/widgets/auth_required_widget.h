#pragma once

#include <QWidget>

#include <memory>

class QStackedLayout;

namespace vemora {

class AppRouter;
class AuthNotifier;

// The sign-in prompt pages show instead of their content while nobody is
// signed in. While the stored sign-in is not known yet (a locked keyring
// waiting for its password) it shows a spinner instead of asking.
class AuthRequiredWidget : public QWidget {
    Q_OBJECT
public:
    // `iconPath` is a line icon (SVG) drawn at 53 px.
    AuthRequiredWidget(AppRouter& router, const QString& message,
                       const QString& iconPath = QStringLiteral(":/assets/svgs/ic_lock_outline.svg"),
                       QWidget* parent = nullptr);

    bool isWaiting() const;

private:
    void showCurrent();

    std::shared_ptr<AuthNotifier> m_auth;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_prompt = nullptr;
    QWidget* m_waiting = nullptr;
};

} // namespace vemora
