// The head of a mix-preview answer, read apart from the service so that it
// can be built and checked on its own.
#include "features/dubbing/services/dubbing_api_service.h"

namespace vemora {

std::optional<qint64> mixPreviewDuration(const QList<QPair<QByteArray, QByteArray>>& headers)
{
    std::optional<QByteArray> value;
    for (const auto& [name, v] : headers) {
        if (name.compare("X-Duration-Ms", Qt::CaseInsensitive) != 0)
            continue;
        if (value)
            return std::nullopt; // sent more than once
        value = v;
    }
    if (!value)
        return 0;
    // A header sent several times reaches us joined with commas.
    if (value->contains(','))
        return std::nullopt;
    bool ok = false;
    const qint64 ms = value->trimmed().toLongLong(&ok);
    return ok && ms > 0 ? ms : 0;
}

} // namespace vemora
