#include "utils/reg_utils.h"

namespace vemora {

const QRegularExpression& RegUtils::notName()
{
    static const QRegularExpression re(QStringLiteral(u"[^\u4E00-\u9FA5a-zA-Z0-9]"));
    return re;
}

const QRegularExpression& RegUtils::name()
{
    static const QRegularExpression re(QStringLiteral(u"[\u4E00-\u9FA5a-zA-Z0-9]"));
    return re;
}

} // namespace vemora

namespace vemora {

bool RegUtils::isPhone(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("^((13[0-9])|(14[0-9])|(15[0-9])|(16[0-9])|(17[0-9])|(18[0-9])|(19[0-9]))\\d{8}$"));
    // "$" also matches before a final line break: the match must cover the whole text.
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() && m.capturedLength() == text.size();
}

} // namespace vemora
