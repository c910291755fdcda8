/*
 * Builds the labels and the phone form that sign-in pages share. makePhoneEntry() stacks a
 * heading, a hint, the number field and a button in a layout and hands back pointers to the parts
 * a page needs to connect.
 */
#include "features/auth/widgets/sign_in_texts.h"

#include "features/auth/widgets/busy_button.h"
#include "features/auth/widgets/phone_number_field.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vemora {

QLabel* makeSignInHeading(const QString& text)
{
    auto* label = new QLabel(text);
    // Plain text keeps QLabel from detecting markup, so angle brackets in the text appear as
    // typed.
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

PhoneEntry makePhoneEntry(const QString& heading, const QString& hint, const QString& buttonText)
{
    // The layout has no parent yet. Its widgets get one when the caller installs it on a widget or
    // adds it to a layout that has one.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 28, 24, 24);
    // With no default spacing, the explicit gaps of 8 and 32 pixels are the exact distances.
    body->setSpacing(0);
    body->addWidget(makeSignInHeading(heading));
    body->addSpacing(8);
    auto* hintLabel = makeSubduedText(hint);
    hintLabel->setObjectName(QStringLiteral("hint"));
    body->addWidget(hintLabel);
    body->addSpacing(32);
    auto* phone = new PhoneNumberField;
    body->addWidget(phone);
    body->addSpacing(32);
    auto* button = new BusyButton(buttonText);
    button->setObjectName(QStringLiteral("sendCodeButton"));
    body->addWidget(button);
    return {body, phone, button};
}

} // namespace vemora
