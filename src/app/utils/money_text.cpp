#include "utils/money_text.h"

namespace vemora {

QString formatYuan(qint64 fen)
{
    if (fen % 100 == 0)
        return QString::number(fen / 100);
    // Integer arithmetic: no rounding surprises for large amounts.
    const qint64 magnitude = fen < 0 ? -fen : fen;
    return QStringLiteral("%1%2.%3")
        .arg(fen < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

} // namespace vemora
