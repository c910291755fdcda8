#pragma once

#include "shared/models/json_writer.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vemora {

// Body of a synthesis request.
struct TtsRequest {
    QString text; // the SSML document
    qint64 speakerId = 0;
    int sampleRate = 24000;

    bool operator==(const TtsRequest&) const = default;
    QJsonObject toJson() const;
    json::OrderedObject toWire() const;
};

// Body of a music-analysis request.
struct BgmParseRequest {
    QString bgmUrl;
    QString bgmName;

    bool operator==(const BgmParseRequest&) const = default;
    QJsonObject toJson() const;
    json::OrderedObject toWire() const;
};

// The "done" data of a synthesis.
struct TtsResponse {
    QString ttsId;
    QList<int> peaks;
    int peaksPerSecond = 0;
    qint64 durationMs = 0;
    QDateTime expiresAt;

    bool operator==(const TtsResponse&) const = default;
    // Throws JsonFormatError when a required key is missing or of the wrong type.
    static TtsResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

// The "done" data of a music analysis.
struct BgmParseResponse {
    QString bgmId;
    QList<int> peaks;
    int peaksPerSecond = 0;
    qint64 durationMs = 0;
    QDateTime expiresAt;

    bool operator==(const BgmParseResponse&) const = default;
    static BgmParseResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

} // namespace vemora
