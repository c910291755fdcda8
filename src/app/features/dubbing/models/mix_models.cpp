/*
 * Creates mix settings, either for a new dubbing or from stored template values, and writes them
 * out as a request body, as text and as a hash. A preview request embeds the settings by calling
 * their own writers, so a change to the settings' form shows up there too.
 */
#include "features/dubbing/models/mix_models.h"

#include "features/template/models/template_param.h"

#include <QHashFunctions>

namespace vemora {

MixParams MixParams::initial(double speed)
{
    // Fields other than the speed keep the defaults of the struct, such as full music volume and
    // looping switched on.
    MixParams p;
    p.voiceSpeed = speed;
    return p;
}

MixParams MixParams::fromTemplateParam(const TemplateParam& t)
{
    // The fallbacks here differ from the struct defaults: a missing music volume becomes 0.5
    // instead of 1.0, and missing loop and volume-down flags become false instead of true. A
    // template without these values therefore does not equal the initial settings.
    MixParams p;
    p.voiceDelayMs = int(t.voiceDelayTime.value_or(0));
    p.bgmStartMs = int(t.bgmStartTime.value_or(0));
    p.voiceVolume = t.voiceVolume.value_or(1.0);
    p.bgmVolume = t.bgmVolume.value_or(0.5);
    p.voiceLoopMode = t.voiceLoopMode.value_or(false);
    p.voiceGapMs = int(t.voiceLoopGap.value_or(3000));
    p.bgmVolumeDown = t.bgmVolumeDown.value_or(false);
    p.voiceSpeed = t.voiceSpeed.value_or(1.0);
    return p;
}

json::OrderedObject MixParams::toWire() const
{
    json::OrderedObject o;
    // The order of these calls sets the key order of the body and follows the declaration order in
    // MixParams.
    o.add("voice_delay_ms", voiceDelayMs)
        .add("bgm_start_ms", bgmStartMs)
        .add("voice_volume", voiceVolume)
        .add("bgm_volume", bgmVolume)
        .add("voice_loop_mode", voiceLoopMode)
        .add("voice_gap_ms", voiceGapMs)
        .add("bgm_volume_down", bgmVolumeDown)
        .add("voice_speed", voiceSpeed);
    return o;
}

QJsonObject MixParams::toJson() const { return toWire().toJsonObject(); }

QString MixParams::toString() const
{
    return QStringLiteral("MixParams(voiceDelayMs: %1, bgmStartMs: %2, voiceVolume: %3, bgmVolume: %4, "
                          "voiceLoopMode: %5, voiceGapMs: %6, bgmVolumeDown: %7, voiceSpeed: %8)")
        .arg(voiceDelayMs)
        .arg(bgmStartMs)
        .arg(voiceVolume)
        .arg(bgmVolume)
        .arg(voiceLoopMode ? "true" : "false")
        .arg(voiceGapMs)
        .arg(bgmVolumeDown ? "true" : "false")
        .arg(voiceSpeed);
}

size_t qHash(const MixParams& p, size_t seed)
{
    // Hashes the same eight fields that the defaulted equality compares, so equal settings give
    // equal hashes for the same seed, as Qt's hash containers require.
    return qHashMulti(seed, p.voiceDelayMs, p.bgmStartMs, p.voiceVolume, p.bgmVolume, p.voiceLoopMode,
                      p.voiceGapMs, p.bgmVolumeDown, p.voiceSpeed);
}

json::OrderedObject MixPreviewRequest::toWire() const
{
    json::OrderedObject o;
    o.add("tts_id", ttsId).add("bgm_id", bgmId).add("params", params.toWire());
    return o;
}

QJsonObject MixPreviewRequest::toJson() const { return toWire().toJsonObject(); }

QString MixPreviewRequest::toString() const
{
    // The three texts go in with one call, so a marker inside an id is not replaced by a later
    // argument.
    return QStringLiteral("MixPreviewRequest(ttsId: %1, bgmId: %2, params: %3)")
        .arg(ttsId, bgmId.value_or(QStringLiteral("null")), params.toString());
}

} // namespace vemora
