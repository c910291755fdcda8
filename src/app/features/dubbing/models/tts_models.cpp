/*
 * Converts the synthesis and music-analysis bodies to and from JSON. Requests are built once, in
 * toWire, and toJson derives from that result. Responses are read field by field and written back
 * under the same keys, with both types sharing the peak list helpers, so a change to those affects
 * both.
 */
#include "features/dubbing/models/tts_models.h"

#include "shared/models/json_fields.h"

#include <QJsonArray>

namespace vemora {

namespace {

QList<int> readPeaks(const QJsonObject& o)
{
    // A missing key yields an undefined value, which is not an array, so it fails just like a
    // wrong type. An empty list is accepted.
    const QJsonValue v = o.value(QLatin1String("peaks"));
    if (!v.isArray())
        json::fail("peaks", "is not a list");
    QList<int> peaks;
    const QJsonArray array = v.toArray();
    peaks.reserve(array.size());
    for (const QJsonValue& p : array) {
        if (!p.isDouble())
            json::fail("peaks", "holds a value that is not a number");
        const double d = p.toDouble();
        // Checked before the cast, because converting an out-of-range double to int is undefined.
        // The negated form also catches NaN, for which both comparisons are false.
        if (!(d > -2147483648.0 && d < 2147483648.0))
            json::fail("peaks", "holds a value out of range");
        // The cast drops any fraction towards zero: 3.9 becomes 3 and -3.9 becomes -3.
        peaks.append(int(d));
    }
    return peaks;
}

QJsonArray writePeaks(const QList<int>& peaks)
{
    QJsonArray a;
    for (int p : peaks)
        a.append(p);
    return a;
}

// Keeps the milliseconds, which plain Qt::ISODate would drop, so the written expiry time loses no
// precision there.
QString isoText(const QDateTime& t) { return t.toString(Qt::ISODateWithMs); }

} // namespace

json::OrderedObject TtsRequest::toWire() const
{
    json::OrderedObject o;
    o.add("text", text).add("speaker_id", speakerId).add("sample_rate", sampleRate);
    return o;
}

// QJsonObject sorts its keys, so the order of the add calls in toWire does not survive this
// conversion.
QJsonObject TtsRequest::toJson() const { return toWire().toJsonObject(); }

json::OrderedObject BgmParseRequest::toWire() const
{
    json::OrderedObject o;
    o.add("bgm_url", bgmUrl).add("bgm_name", bgmName);
    return o;
}

QJsonObject BgmParseRequest::toJson() const { return toWire().toJsonObject(); }

TtsResponse TtsResponse::fromJson(const QJsonObject& o)
{
    TtsResponse r;
    r.ttsId = json::requireString(o, "tts_id");
    r.peaks = readPeaks(o);
    r.peaksPerSecond = json::requireInt32(o, "peaks_per_second");
    r.durationMs = json::requireInt(o, "duration_ms");
    r.expiresAt = json::requireDateTime(o, "expires_at");
    return r;
}

QJsonObject TtsResponse::toJson() const
{
    return {{QStringLiteral("tts_id"), ttsId},
            {QStringLiteral("peaks"), writePeaks(peaks)},
            {QStringLiteral("peaks_per_second"), peaksPerSecond},
            {QStringLiteral("duration_ms"), durationMs},
            {QStringLiteral("expires_at"), isoText(expiresAt)}};
}

BgmParseResponse BgmParseResponse::fromJson(const QJsonObject& o)
{
    BgmParseResponse r;
    r.bgmId = json::requireString(o, "bgm_id");
    r.peaks = readPeaks(o);
    r.peaksPerSecond = json::requireInt32(o, "peaks_per_second");
    r.durationMs = json::requireInt(o, "duration_ms");
    r.expiresAt = json::requireDateTime(o, "expires_at");
    return r;
}

QJsonObject BgmParseResponse::toJson() const
{
    return {{QStringLiteral("bgm_id"), bgmId},
            {QStringLiteral("peaks"), writePeaks(peaks)},
            {QStringLiteral("peaks_per_second"), peaksPerSecond},
            {QStringLiteral("duration_ms"), durationMs},
            {QStringLiteral("expires_at"), isoText(expiresAt)}};
}

} // namespace vemora
