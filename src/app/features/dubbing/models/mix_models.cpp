#include "features/dubbing/models/mix_models.h"

#include "features/template/models/template_param.h"

#include <QHashFunctions>

namespace vemora {

MixParams MixParams::initial(double speed)
{
    MixParams p;
    p.voiceSpeed = speed;
    return p;
}

MixParams MixParams::fromTemplateParam(const TemplateParam& t)
{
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

QJsonObject MixParams::toJson() const
{
    return QJsonObject{
        {QStringLiteral("voice_delay_ms"), voiceDelayMs},
        {QStringLiteral("bgm_start_ms"), bgmStartMs},
        {QStringLiteral("voice_volume"), voiceVolume},
        {QStringLiteral("bgm_volume"), bgmVolume},
        {QStringLiteral("voice_loop_mode"), voiceLoopMode},
        {QStringLiteral("voice_gap_ms"), voiceGapMs},
        {QStringLiteral("bgm_volume_down"), bgmVolumeDown},
        {QStringLiteral("voice_speed"), voiceSpeed},
    };
}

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
    return qHashMulti(seed, p.voiceDelayMs, p.bgmStartMs, p.voiceVolume, p.bgmVolume, p.voiceLoopMode,
                      p.voiceGapMs, p.bgmVolumeDown, p.voiceSpeed);
}

QJsonObject MixPreviewRequest::toJson() const
{
    return QJsonObject{
        {QStringLiteral("tts_id"), ttsId},
        {QStringLiteral("bgm_id"), bgmId ? QJsonValue(*bgmId) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("params"), params.toJson()},
    };
}

QString MixPreviewRequest::toString() const
{
    return QStringLiteral("MixPreviewRequest(ttsId: %1, bgmId: %2, params: %3)")
        .arg(ttsId, bgmId.value_or(QStringLiteral("null")), params.toString());
}

} // namespace vemora
