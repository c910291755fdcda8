#include "features/auth/widgets/sign_in_texts.h"

#include <QLabel>

namespace vemora {

QLabel* makeSignInHeading(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("heading"));
    QFont font = label->font();
    font.setPixelSize(24);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel* makeSubduedText(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textRole", QStringLiteral("subdued"));
    return label;
}

} // namespace vemora
