/*
 * Builds the page shown for a location that cannot be opened: a title bar above a centred icon, a
 * message and a button that leads home.
 */
#include "shared/core/router/error_page.h"
#include "shared/widgets/svg_icon.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/app_bar.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

ErrorPage::ErrorPage(AppRouter& router, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ErrorPage"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppBar(QStringLiteral("页面不存在")));
    auto* body = new QVBoxLayout;
    body->setSpacing(16);
    // This stretch and the one after the button share the spare height, which centres the content
    // vertically.
    body->addStretch();
    auto* icon = new SvgIconView(QStringLiteral(":/assets/svgs/ic_warning.svg"), 64);
    icon->setObjectName(QStringLiteral("errorIcon"));
    body->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("抱歉，页面不存在"));
    text->setObjectName(QStringLiteral("errorText"));
    text->setAlignment(Qt::AlignCenter);
    body->addWidget(text);
    auto* home = new QPushButton(QStringLiteral("返回首页"));
    home->setObjectName(QStringLiteral("homeButton"));
    home->setCursor(Qt::PointingHandCursor);
    // The pointer becomes null once the router is destroyed, so a late click does nothing. goNamed
    // replaces the whole stack, so this page does not remain beneath home.
    QPointer<AppRouter> guard(&router);
    connect(home, &QPushButton::clicked, this, [guard] {
        if (guard)
            guard->goNamed(QStringLiteral("home"));
    });
    body->addWidget(home, 0, Qt::AlignHCenter);
    body->addStretch();
    layout->addLayout(body, 1);
}

} // namespace vemora
