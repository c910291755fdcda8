#pragma once

#include <QString>

#include <cmath>
#include <cstdint>

namespace vemora::rcsp {

// Progress of one upload: file bytes handed to the box so far, and the file length.
struct TransferProgress {
    std::int64_t sent = 0;
    std::int64_t total = 0;

    // Whole percent, rounded half away from zero; not clamped.
    int percent() const
    {
        if (total < 1)
            return 0;
        return int(std::round(double(sent) * 100.0 / double(total)));
    }

    bool operator==(const TransferProgress&) const = default;

    QString toString() const
    {
        return QStringLiteral("TransferProgress(%1/%2, %3%)")
            .arg(QString::number(sent), QString::number(total), QString::number(percent()));
    }
};

} // namespace vemora::rcsp
