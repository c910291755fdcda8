#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vemora {

// The parameter record of a template, and of a saved work or draft. Every field
// is optional; `text` is SSML for templates and finished works and the script's
// own mark format for drafts.
struct TemplateParam {
    std::optional<QString> text;
    std::optional<qint64> speakerId;
    std::optional<double> voiceSpeed;
    std::optional<double> voiceVolume;
    std::optional<double> bgmVolume;
    std::optional<qint64> voiceDelayTime;
    std::optional<qint64> voiceLoopGap;
    std::optional<qint64> bgmStartTime;
    std::optional<bool> voiceLoopMode;
    std::optional<bool> bgmVolumeDown;
    std::optional<QString> bgmUrl;
    std::optional<QString> bgmName;
    std::optional<QString> audioUrl;
    std::optional<QString> dubbingName;

    bool operator==(const TemplateParam&) const = default;

    // Throws JsonFormatError when a key holds a value of the wrong type.
    static TemplateParam fromJson(const QJsonObject& json);
    // Writes the keys that are present.
    QJsonObject toJson() const;

    // The script in the editor's own format: SSML read back, or the stored text
    // itself when it is not SSML; empty without text. Never fails.
    QString displayText() const;
};

} // namespace vemora
