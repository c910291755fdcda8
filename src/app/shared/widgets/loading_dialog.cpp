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
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("LoadingCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedSize(120, 120);
    auto* layout = new QVBoxLayout(card);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(new Spinner(28, 3), 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* label = new QLabel(msg);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("loadingMessage"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    dialog->setContent(card);
    dialog->open();
    return dialog;
}

} // namespace vemora
