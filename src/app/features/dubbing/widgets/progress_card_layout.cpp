/*
 * Fills a given widget with the stacked parts of a progress card and hands back the ones its owner
 * changes later. Widgets are created without a parent and pass to the card through its layout, so
 * the returned pointers are valid no longer than the card.
 */
#include "features/dubbing/widgets/progress_card_layout.h"

#include "shared/widgets/spinner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

ProgressCardParts layOutProgressCard(QWidget* card, int width, const QString& name, const QString& message,
                                     bool withCancel)
{
    ProgressCardParts parts;
    card->setObjectName(QStringLiteral("DialogCard"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(width);
    auto* layout = new QVBoxLayout(card);
    // No side margins, so that the divider and the cancel button span the full width. The bar gets
    // its own inset below: on a card of 240 it is 192 wide.
    layout->setContentsMargins(0, 24, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new Spinner(32, 3), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    parts.message = new QLabel(message);
    // Keeps characters such as "<" in a message as they are instead of reading them as rich text.
    parts.message->setTextFormat(Qt::PlainText);
    parts.message->setObjectName(name + QStringLiteral("Message"));
    parts.message->setAlignment(Qt::AlignCenter);
    parts.message->setWordWrap(true);
    layout->addWidget(parts.message);
    layout->addSpacing(12);
    parts.bar = new QProgressBar;
    parts.bar->setObjectName(name + QStringLiteral("Progress"));
    parts.bar->setTextVisible(false);
    parts.bar->setFixedHeight(4);
    parts.bar->setRange(0, 0);
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(24, 0, 24, 0);
    barRow->addWidget(parts.bar);
    layout->addLayout(barRow);
    if (!withCancel) {
        // The layout has no bottom margin because the button normally ends the card; without it
        // this space matches the 24 at the top.
        layout->addSpacing(24);
        return parts;
    }
    layout->addSpacing(20);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    parts.cancel = new QPushButton(QStringLiteral("取消"));
    parts.cancel->setObjectName(name + QStringLiteral("Cancel"));
    parts.cancel->setProperty("buttonStyle", QStringLiteral("text"));
    parts.cancel->setMinimumHeight(44);
    parts.cancel->setAccessibleName(QStringLiteral("取消"));
    layout->addWidget(parts.cancel);
    return parts;
}

} // namespace vemora
