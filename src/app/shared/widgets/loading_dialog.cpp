/*
 * Shows a modal card with a spinner and a message, built by setLoadingCard() on an OverlayDialog
 * that is marked as not back-dismissible.
 */
#include "shared/widgets/loading_dialog.h"

#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/spinner.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vemora {

QPointer<OverlayDialog> LoadingDialog::show(QWidget* anchor, const QString& msg)
{
    auto* dialog = new OverlayDialog(anchor);
    dialog->setObjectName(QStringLiteral("LoadingDialog"));
    dialog->setBackDismissible(false);
    setLoadingCard(dialog, msg, QStringLiteral("loadingMessage"));
    dialog->open();
    // Returned as a QPointer because the dialog deletes itself after finish(); the caller's
    // pointer then turns null.
    return dialog;
}

QLabel* setLoadingCard(OverlayDialog* dialog, const QString& message, const QString& labelName)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("LoadingCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedSize(120, 120);
    auto* layout = new QVBoxLayout(card);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(new Spinner(28, 3), 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* label = new QLabel(message);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(labelName);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    // Handed over last: setContent() measures the finished card and makes the dialog its parent,
    // which then owns it and the label.
    dialog->setContent(card);
    return label;
}

} // namespace vemora
