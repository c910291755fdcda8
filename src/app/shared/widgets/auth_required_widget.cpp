#include "shared/widgets/auth_required_widget.h"

#include "shared/core/router/app_router.h"
#include "shared/core/router/start_login.h"
#include "shared/widgets/svg_icon.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

AuthRequiredWidget::AuthRequiredWidget(AppRouter& router, const QString& message, const QString& iconPath,
                                       QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AuthRequiredWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch();
    auto* glyph = new SvgIconView(iconPath, 53);
    glyph->setObjectName(QStringLiteral("authIcon"));
    layout->addWidget(glyph, 0, Qt::AlignHCenter);
    auto* text = new QLabel(message);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("authMessage"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* button = new QPushButton(QStringLiteral("登录"));
    button->setObjectName(QStringLiteral("loginButton"));
    QPointer<AppRouter> guard(&router);
    connect(button, &QPushButton::clicked, this, [guard] {
        if (guard)
            startLogin(*guard);
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch();
}

} // namespace vemora
