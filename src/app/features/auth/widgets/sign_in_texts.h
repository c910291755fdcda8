#pragma once

#include <QString>

class QLabel;
class QVBoxLayout;

namespace vemora {

class BusyButton;
class PhoneNumberField;

// The large heading at the top of the sign-in pages ("输入手机号", ...).
QLabel* makeSignInHeading(const QString& text);
// A line in the subdued text colour (hints under the heading, the agreement row).
QLabel* makeSubduedText(const QString& text);

// The body of a page that asks for a phone number: the heading, the hint
// under it, the number field and the send-code button, laid out alike on
// every such page. The page connects the button and adds what follows.
struct PhoneEntry {
    QVBoxLayout* body;
    PhoneNumberField* phone;
    BusyButton* button;
};
PhoneEntry makePhoneEntry(const QString& heading, const QString& hint, const QString& buttonText);

} // namespace vemora
