#pragma once

#include "shared/models/json_writer.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vemora {

struct TemplateParam;

// The mix settings sent with previews and exports.
struct MixParams {
    int voiceDelayMs = 0;
    int bgmStartMs = 0;
    double voiceVolume = 1.0;
    double bgmVolume = 1.0;
    bool voiceLoopMode = true;
    int voiceGapMs = 3000;
    bool bgmVolumeDown = true;
    double voiceSpeed = 1.0;

    bool operator==(const MixParams&) const = default;

    // The settings a new editing state starts with.
    static MixParams initial(double speed = 1.0);
    // The settings stored with a template or a work; each field taken when present.
    static MixParams fromTemplateParam(const TemplateParam& param);

    QJsonObject toJson() const;
    // The body form: keys in declaration order, reals with a fractional part.
    json::OrderedObject toWire() const;
    QString toString() const;
};

size_t qHash(const MixParams& p, size_t seed = 0);

// The body of a mix-preview request.
struct MixPreviewRequest {
    QString ttsId;
    std::optional<QString> bgmId;
    MixParams params;

    bool operator==(const MixPreviewRequest&) const = default;

    QJsonObject toJson() const;
    json::OrderedObject toWire() const;
    QString toString() const;
};

} // namespace vemora
