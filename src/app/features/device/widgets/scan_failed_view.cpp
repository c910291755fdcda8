/*
 * Lays out one scrolling column from an optional header, a picture, a title, a message and a
 * button. Everything is built in the constructor; afterwards only a click on the button does
 * anything, by running the callback handed in.
 */
#include "features/device/widgets/scan_failed_view.h"

#include "features/device/widgets/device_page_parts.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/svg_icon.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vemora {

ScanFailedView::ScanFailedView(const QString& message, std::function<void()> onRetry, QWidget* header,
                               QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ScanFailedView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = plainScrollArea();
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 16, 16, 24);
    layout->setSpacing(12);
    // Adding the header reparents it under `body`, so this view deletes it with the rest.
    if (header)
        layout->addWidget(header);
    layout->addSpacing(32);
    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("scanFailedPicture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(renderSvgIcon(QStringLiteral(":/assets/svgs/ic_scan_failed.svg"), QSize(160, 120), QColor(),
                                     devicePixelRatioF()));
    layout->addWidget(picture);
    auto* title = new QLabel(QStringLiteral("扫描失败"));
    title->setObjectName(QStringLiteral("scanFailedTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPixelSize(18);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    layout->addWidget(title);
    auto* text = new QLabel(message);
    // Without a fixed format QLabel guesses, and a message holding tags would be shown as rich
    // text.
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("scanFailedMessage"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setProperty("textRole", QStringLiteral("subdued"));
    layout->addWidget(text);
    layout->addSpacing(16);
    auto* retry = new QPushButton(QStringLiteral("重新扫描"));
    retry->setObjectName(QStringLiteral("rescanButton"));
    retry->setMinimumWidth(160);
    retry->setCursor(Qt::PointingHandCursor);
    // The callback moves into the connection and lives as long as it does. The check matters
    // because calling an empty std::function throws std::bad_function_call.
    connect(retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry)
            onRetry();
    });
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    // The stretch takes the spare height, so the column stays at the top of a tall window.
    layout->addStretch();
    scroll->setWidget(body);
    applyAppScrollBehavior(scroll);
    outer->addWidget(scroll);
}

} // namespace vemora
