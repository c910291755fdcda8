/*
 * Reads, writes, prints and hashes the parameter record through a single table of its members.
 * forEachMember() calls a visitor with each member's JSON key, C++ name and value; the conversions
 * differ only in the visitor they pass, and overloads on the member's type pick the right reader
 * or text form. Only displayText() works outside the table, converting the script text alone.
 */
#include "features/template/models/template_param.h"

#include "features/dubbing/services/script_conversion.h"
#include "shared/models/json_fields.h"
#include "shared/models/json_writer.h"

#include <QHashFunctions>
#include <QJsonDocument>
#include <QStringList>

namespace vemora {

namespace {

// Visits every member with its JSON key, in declaration order.
template<typename P, typename F>
void forEachMember(P& p, F&& f)
{
    f("dubbing_name", "dubbingName", p.dubbingName);
    f("speaker_id", "speakerId", p.speakerId);
    f("text", "text", p.text);
    f("text_len", "textLen", p.textLen);
    f("voice_volume", "voiceVolume", p.voiceVolume);
    f("voice_speed", "voiceSpeed", p.voiceSpeed);
    f("voice_delay_time", "voiceDelayTime", p.voiceDelayTime);
    f("voice_loop_mode", "voiceLoopMode", p.voiceLoopMode);
    f("voice_loop_gap", "voiceLoopGap", p.voiceLoopGap);
    f("bgm_url", "bgmUrl", p.bgmUrl);
    f("bgm_name", "bgmName", p.bgmName);
    f("bgm_volume", "bgmVolume", p.bgmVolume);
    f("bgm_start_time", "bgmStartTime", p.bgmStartTime);
    f("bgm_volume_down", "bgmVolumeDown", p.bgmVolumeDown);
    f("audio_url", "audioUrl", p.audioUrl);
    f("audio_len", "audioLen", p.audioLen);
    f("sample_rate", "sampleRate", p.sampleRate);
    f("codec", "codec", p.codec);
}

// The overload follows from the member's declared type: 1.9 under "voice_delay_time" becomes 1,
// under "voice_speed" it stays 1.9.
void read(const QJsonObject& o, const char* key, std::optional<QString>& out) { out = json::optString(o, key); }
void read(const QJsonObject& o, const char* key, std::optional<qint64>& out) { out = json::optInt(o, key); }
void read(const QJsonObject& o, const char* key, std::optional<double>& out) { out = json::optNumber(o, key); }
void read(const QJsonObject& o, const char* key, std::optional<bool>& out) { out = json::optBool(o, key); }

template<typename T>
QJsonValue write(const std::optional<T>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QString valueText(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }
QString valueText(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("null"); }
// Uses the default six significant digits, so 1.23456789 prints as 1.23457. This text is for
// reading, not for restoring a value.
QString valueText(const std::optional<double>& v) { return v ? QString::number(*v) : QStringLiteral("null"); }
QString valueText(const std::optional<bool>& v)
{
    return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

} // namespace

TemplateParam TemplateParam::fromJson(const QJsonObject& o)
{
    TemplateParam p;
    // The member comes as a non-const reference, so read() assigns straight into p. If a reader
    // throws, p is discarded and the caller gets no half-filled param.
    forEachMember(p, [&o](const char* key, const char*, auto& member) { read(o, key, member); });
    return p;
}

QJsonObject TemplateParam::toJson() const
{
    // QJsonObject keeps its keys sorted by name, so the table's order is lost here; toJsonBytes()
    // is the form that keeps it.
    QJsonObject o;
    forEachMember(*this, [&o](const char* key, const char*, const auto& member) {
        o.insert(QLatin1String(key), write(member));
    });
    return o;
}

QByteArray TemplateParam::toJsonBytes() const
{
    json::OrderedObject o;
    forEachMember(*this, [&o](const char* key, const char*, const auto& member) {
        if (member)
            o.add(key, *member);
        else
            o.add(key, std::optional<QString>());
    });
    return o.toBytes();
}

QString TemplateParam::toString() const
{
    QStringList parts;
    forEachMember(*this, [&parts](const char*, const char* name, const auto& member) {
        parts << QLatin1String(name) + QStringLiteral(": ") + valueText(member);
    });
    return QStringLiteral("TemplateParam(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString TemplateParam::displayText() const
{
    const QString stored = text.value_or(QString());
    // Text that is not SSML, such as a draft's script, yields no result here and falls through
    // unchanged.
    if (auto script = script_conversion::fromSsml(stored))
        return *script;
    return stored;
}

size_t qHash(const TemplateParam& p, size_t seed)
{
    QtPrivate::QHashCombine combine;
    forEachMember(p, [&](const char*, const char*, const auto& member) {
        // Hashing the flag first separates an unset member from one set to 0 or to an empty
        // string, which operator== also tells apart.
        seed = combine(seed, member.has_value());
        if (member)
            seed = combine(seed, *member);
    });
    return seed;
}

} // namespace vemora
