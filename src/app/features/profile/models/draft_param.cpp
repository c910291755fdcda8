#include "features/profile/models/draft_param.h"

namespace vemora {

QJsonObject DraftParam::toJson() const
{
    return {{QStringLiteral("dubbing_name"), dubbingName},
            {QStringLiteral("speaker_id"), speakerId},
            {QStringLiteral("text"), text},
            {QStringLiteral("text_len"), textLen},
            {QStringLiteral("voice_volume"), voiceVolume},
            {QStringLiteral("voice_speed"), voiceSpeed},
            {QStringLiteral("voice_delay_time"), voiceDelayTime},
            {QStringLiteral("voice_loop_mode"), voiceLoopMode},
            {QStringLiteral("voice_loop_gap"), voiceLoopGap},
            {QStringLiteral("bgm_name"), bgmName},
            {QStringLiteral("bgm_url"), bgmUrl},
            {QStringLiteral("bgm_volume"), bgmVolume},
            {QStringLiteral("bgm_start_time"), bgmStartTime},
            {QStringLiteral("bgm_volume_down"), bgmVolumeDown},
            {QStringLiteral("sample_rate"), sampleRate}};
}

} // namespace vemora
