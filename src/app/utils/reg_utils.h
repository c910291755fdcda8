#pragma once

#include <QRegularExpression>

namespace vemora {

class RegUtils {
public:
    // One character allowed in a work title: a CJK ideograph U+4E00..U+9FA5,
    // an ASCII letter or a digit.
    static const QRegularExpression& name()
    {
        static const QRegularExpression pattern(QStringLiteral("[\\x{4E00}-\\x{9FA5}a-zA-Z0-9]"));
        return pattern;
    }
};

} // namespace vemora
