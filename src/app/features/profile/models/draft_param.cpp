#include "features/profile/models/draft_param.h"

namespace vemora {

json::OrderedObject DraftParam::toWire() const
{
    json::OrderedObject o;
    o.add("dubbing_name", dubbingName)
        .add("speaker_id", speakerId)
        .add("text", text)
        .add("text_len", textLen)
        .add("voice_volume", voiceVolume)
        .add("voice_speed", voiceSpeed)
        .add("voice_delay_time", voiceDelayTime)
        .add("voice_loop_mode", voiceLoopMode)
        .add("voice_loop_gap", voiceLoopGap)
        .add("bgm_name", bgmName)
        .add("bgm_url", bgmUrl)
        .add("bgm_volume", bgmVolume)
        .add("bgm_start_time", bgmStartTime)
        .add("bgm_volume_down", bgmVolumeDown)
        .add("sample_rate", sampleRate);
    return o;
}

QJsonObject DraftParam::toJson() const { return toWire().toJsonObject(); }

} // namespace vemora
