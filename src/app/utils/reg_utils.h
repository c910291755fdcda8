#pragma once

#include <QRegularExpression>
#include <QString>

namespace vemora {

// Compiled patterns shared by the text helpers, built once at first use.
class RegUtils
{
public:
    // One character that may not stand in a work title: anything but CJK
    // ideographs U+4E00..U+9FA5, ASCII letters and ASCII digits.
    static const QRegularExpression& notName();
    // One character allowed in a work title: a CJK ideograph U+4E00..U+9FA5,
    // an ASCII letter or a digit.
    static const QRegularExpression& name();
    // A mainland mobile number: eleven digits whose first two are 13 to 19.
    static bool isPhone(const QString& text);
};

} // namespace vemora
