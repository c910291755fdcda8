#pragma once

#include <QWidget>

namespace vemora {

class AppRouter;

// The sign-in prompt pages show instead of their content while nobody is signed in.
class AuthRequiredWidget : public QWidget {
    Q_OBJECT
public:
    // `icon` is a glyph drawn at 53 px (e.g. a lock outline).
    AuthRequiredWidget(AppRouter& router, const QString& message, const QString& icon = QStringLiteral("🔒"),
                       QWidget* parent = nullptr);
};

} // namespace vemora
