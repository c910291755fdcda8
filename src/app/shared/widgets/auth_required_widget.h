#pragma once

#include <QWidget>

namespace vemora {

class AppRouter;

// The sign-in prompt pages show instead of their content while nobody is signed in.
class AuthRequiredWidget : public QWidget {
    Q_OBJECT
public:
    // `iconPath` is a line icon (SVG) drawn at 53 px.
    AuthRequiredWidget(AppRouter& router, const QString& message,
                       const QString& iconPath = QStringLiteral(":/assets/svgs/ic_lock_outline.svg"),
                       QWidget* parent = nullptr);
};

} // namespace vemora
