#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vemora {

struct SpeakerTag {
    QString id;
    QString name;
    QString color; // hexadecimal colour text

    bool operator==(const SpeakerTag&) const = default;
    static SpeakerTag fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

// A synthetic speaker offered by the backend.
struct Speaker {
    qint64 id = 0;
    QString name;
    QString description;
    std::optional<QString> avatarUrl;
    std::optional<QString> sampleAudioUrl;
    QList<SpeakerTag> tags;
    int maxSampleRate = 24000; // the rate synthesis asks for with this speaker
    bool free = false;

    bool operator==(const Speaker&) const = default;
    // Throws JsonFormatError without "id" or "name" or for a value of the wrong type.
    static Speaker fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

struct SpeakerCategory {
    QString id;
    QString name;

    bool operator==(const SpeakerCategory&) const = default;
    static SpeakerCategory fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

size_t qHash(const SpeakerTag& t, size_t seed = 0);
size_t qHash(const Speaker& s, size_t seed = 0);
size_t qHash(const SpeakerCategory& c, size_t seed = 0);

} // namespace vemora
