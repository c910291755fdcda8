/*
 * Converts speakers, their tags and categories to and from JSON, and gives them text and hash
 * forms. Reading insists on identifiers and names but fills in defaults for much of the rest, and
 * writing spells those defaults out. Some keys differ from the field names, such as "des" for
 * description, so fromJson() and toJson() must change together.
 */
#include "features/speaker/models/speaker.h"

#include "shared/models/json_fields.h"

#include <QHashFunctions>
#include <QJsonArray>

namespace vemora {

SpeakerTag SpeakerTag::fromJson(const QJsonObject& o)
{
    return {json::requireString(o, "id"), json::requireString(o, "name"), json::requireString(o, "color")};
}

QJsonObject SpeakerTag::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("color"), color}};
}

QString SpeakerTag::toString() const
{
    return QStringLiteral("SpeakerTag(id: %1, name: %2, color: %3)").arg(id, name, color);
}

Speaker Speaker::fromJson(const QJsonObject& o)
{
    Speaker s;
    s.id = json::requireInt(o, "id");
    s.name = json::requireString(o, "name");
    s.description = json::stringOr(o, "des");
    s.avatarUrl = json::optString(o, "avatar");
    s.sampleAudioUrl = json::optString(o, "sample_audio");
    s.tags = json::listOr<SpeakerTag>(o, "tags");
    // Checked as qint64 before it is narrowed to int. A missing rate becomes 24000; 0 and
    // 10'000'000 pass, while -1 and 10'000'001 are rejected.
    const qint64 rate = json::optInt(o, "max_sample_rate").value_or(24000);
    if (rate < 0 || rate > 10'000'000)
        json::fail("max_sample_rate", "is out of range");
    s.maxSampleRate = int(rate);
    s.free = json::optBool(o, "free").value_or(false);
    return s;
}

QJsonObject Speaker::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("des"), description},
            {QStringLiteral("avatar"), json::orNull(avatarUrl)},
            {QStringLiteral("sample_audio"), json::orNull(sampleAudioUrl)},
            {QStringLiteral("tags"), json::arrayOf(tags)},
            {QStringLiteral("max_sample_rate"), maxSampleRate},
            {QStringLiteral("free"), free}};
}

QString Speaker::toString() const
{
    QStringList tagTexts;
    for (const auto& t : tags)
        tagTexts << t.toString();
    // One arg() call with all the values fills the markers in a single pass, so a "%1" inside a
    // name or description stays as it is.
    return QStringLiteral("Speaker(id: %1, name: %2, description: %3, avatarUrl: %4, sampleAudioUrl: %5, "
                          "tags: [%6], maxSampleRate: %7, free: %8)")
        .arg(QString::number(id), name, description, avatarUrl.value_or(QStringLiteral("null")),
             sampleAudioUrl.value_or(QStringLiteral("null")), tagTexts.join(QStringLiteral(", ")),
             QString::number(maxSampleRate), free ? QStringLiteral("true") : QStringLiteral("false"));
}

SpeakerCategory SpeakerCategory::fromJson(const QJsonObject& o)
{
    return {json::requireString(o, "id"), json::requireString(o, "name")};
}

QJsonObject SpeakerCategory::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

QString SpeakerCategory::toString() const
{
    return QStringLiteral("SpeakerCategory(id: %1, name: %2)").arg(id, name);
}

size_t qHash(const SpeakerTag& t, size_t seed) { return qHashMulti(seed, t.id, t.name, t.color); }

size_t qHash(const Speaker& s, size_t seed)
{
    // An unset URL hashes like an empty one. Equal speakers still get equal hashes; the two cases
    // merely collide, and operator== tells them apart.
    size_t h = qHashMulti(seed, s.id, s.name, s.description, s.avatarUrl.value_or(QString()),
                          s.sampleAudioUrl.value_or(QString()), s.maxSampleRate, s.free);
    // Each tag's hash seeds the next, so the order of tags counts, as it does in the comparison.
    for (const auto& t : s.tags)
        h = qHash(t, h);
    return h;
}

size_t qHash(const SpeakerCategory& c, size_t seed) { return qHashMulti(seed, c.id, c.name); }

} // namespace vemora
