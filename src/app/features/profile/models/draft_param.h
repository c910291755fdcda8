#pragma once

#include "features/dubbing/models/mix_models.h"
#include "shared/models/json_writer.h"

#include <QJsonObject>
#include <QString>

namespace vemora {

// The body of a draft: fifteen values, all required; the editor fills every
// one. The eight mix settings are the editor's own, stored under the draft's keys.
struct DraftParam {
    QString dubbingName;
    qint64 speakerId = 0;
    QString text;
    int textLen = 0;
    MixParams mix;
    QString bgmName;
    QString bgmUrl;
    int sampleRate = 0;

    bool operator==(const DraftParam&) const = default;
    // Every key, always, in the documented order.
    QJsonObject toJson() const;
    json::OrderedObject toWire() const;
};

} // namespace vemora
