#pragma once

#include "shared/models/json_writer.h"

#include <QJsonObject>
#include <QString>

namespace vemora {

// The body of a draft: fifteen values, all required; the editor fills every one.
struct DraftParam {
    QString dubbingName;
    qint64 speakerId = 0;
    QString text;
    int textLen = 0;
    double voiceVolume = 0;
    double voiceSpeed = 0;
    int voiceDelayTime = 0;
    bool voiceLoopMode = false;
    int voiceLoopGap = 0;
    QString bgmName;
    QString bgmUrl;
    double bgmVolume = 0;
    int bgmStartTime = 0;
    bool bgmVolumeDown = false;
    int sampleRate = 0;

    bool operator==(const DraftParam&) const = default;
    // Every key, always, in the documented order.
    QJsonObject toJson() const;
    json::OrderedObject toWire() const;
};

} // namespace vemora
