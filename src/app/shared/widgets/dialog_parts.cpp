/*
 * Builds the widgets that dialog cards have in common. Each function returns a new widget without
 * a parent, so the caller has to put it in a layout or give it an owner. Only the title row is
 * wired to a dialog; the other buttons do nothing until the caller connects them.
 */
#include "shared/widgets/dialog_parts.h"

#include "shared/widgets/overlay_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace vemora {

QToolButton* makeDialogCloseButton()
{
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("closeButton"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setProperty("buttonStyle", QStringLiteral("close"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setToolTip(QStringLiteral("关闭"));
    close->setFocusPolicy(Qt::StrongFocus);
    return close;
}

QWidget* makeDialogTitleRow(const QString& title, OverlayDialog* dialog)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    auto* close = makeDialogCloseButton();
    // The dialog is also the context of the connection, so the lambda is not called once the
    // dialog is destroyed.
    QObject::connect(close, &QToolButton::clicked, dialog, [dialog] { dialog->finish({}); });
    // Balances the close button on the right; without it the title would sit left of the row's
    // middle.
    layout->addSpacing(close->sizeHint().width());
    layout->addWidget(label, 1);
    layout->addWidget(close);
    return row;
}

QPushButton* makeDialogButton(const QString& text, bool primary, const QString& objectName)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // Only the secondary button carries the property; the primary one keeps the default button
    // look.
    if (!primary)
        button->setProperty("buttonStyle", QStringLiteral("secondary"));
    button->setMinimumHeight(40);
    return button;
}

} // namespace vemora
