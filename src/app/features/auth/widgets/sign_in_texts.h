#pragma once

#include <QString>

class QLabel;

namespace vemora {

// The large heading at the top of the sign-in pages ("输入手机号", ...).
QLabel* makeSignInHeading(const QString& text);
// A line in the subdued text colour (hints under the heading, the agreement row).
QLabel* makeSubduedText(const QString& text);

} // namespace vemora
