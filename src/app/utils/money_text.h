#pragma once

#include <QString>

namespace vemora {

// An amount in fen as yuan: the whole number when it is a multiple of 100 fen
// (9800 gives "98"), otherwise with exactly two decimals (990 gives "9.90",
// 1 gives "0.01", -990 gives "-9.90").
QString formatYuan(qint64 fen);

} // namespace vemora
