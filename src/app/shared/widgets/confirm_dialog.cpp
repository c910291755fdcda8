/*
 * Asks a question in a blur dialog and returns the answer through a coroutine. The builder stacks
 * a title row, the message and the buttons on a card. Each button finishes the dialog with its own
 * bool, which the waiting caller receives as an optional.
 */
#include "shared/widgets/confirm_dialog.h"

#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/dialog_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

QCoro::Task<std::optional<bool>> ConfirmDialog::show(QWidget* anchor, const QString& message,
                                                     const QString& confirmText, const QString& title,
                                                     const std::optional<QString>& secondaryText)
{
    // Captured by copy, so the builder holds its own strings and does not lean on the caller's
    // references.
    return showBlurDialog<bool>(anchor, [=](BlurDialog* dialog) {
        QWidget* card = makeDialogCard();
        card->setProperty("dialogName", QStringLiteral("ConfirmDialog"));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(20, 16, 20, 20);
        layout->setSpacing(16);
        layout->addWidget(makeDialogTitleRow(title, dialog));
        auto* text = new QLabel(message);
        text->setObjectName(QStringLiteral("dialogMessage"));
        // Messages may carry names from the server: never read as mark-up.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        if (secondaryText) {
            auto* secondary = makeDialogButton(*secondaryText, false, QStringLiteral("secondaryButton"));
            // An answer of its own, unlike the empty one: the optional then holds false, so a
            // caller that only tests whether it has a value would take this for a yes.
            QObject::connect(secondary, &QPushButton::clicked, dialog, [dialog] { dialog->finish(false); });
            buttons->addWidget(secondary, 1);
        }
        auto* confirm = makeDialogButton(confirmText, true, QStringLiteral("confirmButton"));
        QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->finish(true); });
        // Next to a secondary button, both have stretch 1 and share the row. Alone, the confirm
        // button keeps its natural width, centred between two stretches.
        if (secondaryText) {
            buttons->addWidget(confirm, 1);
        } else {
            buttons->addStretch();
            buttons->addWidget(confirm);
            buttons->addStretch();
        }
        layout->addLayout(buttons);
        return card;
    });
}

} // namespace vemora
