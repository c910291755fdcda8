#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vemora {

// The parameter record of a template, and of a saved work or draft. Every field
// is optional; `text` is SSML for templates and finished works and the script's
// own mark format for drafts. Members are in the order of the JSON form.
struct TemplateParam {
    std::optional<QString> dubbingName;
    std::optional<qint64> speakerId; // only ids above 0 name a speaker
    std::optional<QString> text;
    std::optional<qint64> textLen;
    std::optional<double> voiceVolume;
    std::optional<double> voiceSpeed;
    std::optional<qint64> voiceDelayTime;
    std::optional<bool> voiceLoopMode;
    std::optional<qint64> voiceLoopGap;
    std::optional<QString> bgmUrl;
    std::optional<QString> bgmName;
    std::optional<double> bgmVolume;
    std::optional<qint64> bgmStartTime;
    std::optional<bool> bgmVolumeDown;
    std::optional<QString> audioUrl;
    std::optional<qint64> audioLen;
    std::optional<qint64> sampleRate;
    std::optional<QString> codec;

    bool operator==(const TemplateParam&) const = default;

    // Integers take any number and truncate it toward zero, reals any number,
    // bools only true/false; null and absent read as none. Throws
    // JsonFormatError when a key holds a value of another JSON type.
    static TemplateParam fromJson(const QJsonObject& json);
    // All 18 keys, none written as null.
    QJsonObject toJson() const;
    // The same object as text, its keys in member order.
    QByteArray toJsonBytes() const;
    // "TemplateParam(dubbingName: ..., ...)" with every member.
    QString toString() const;

    // The script in the editor's own format: SSML read back, or the stored text
    // itself when it is not SSML; empty without text. Never fails.
    QString displayText() const;
};

size_t qHash(const TemplateParam& p, size_t seed = 0);

} // namespace vemora
