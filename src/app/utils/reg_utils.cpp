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
