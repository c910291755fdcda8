/*
 * Turns a draft into its request body. toWire() is the one place that maps fields to keys, and
 * toJson() converts its result, so a new field is added only there. The order of the add() calls
 * is the key order, which a QJsonObject does not keep, since it sorts its keys.
 */
#include "features/profile/models/draft_param.h"

namespace vemora {

json::OrderedObject DraftParam::toWire() const
{
    json::OrderedObject o;
    o.add("dubbing_name", dubbingName)
        .add("speaker_id", speakerId)
        .add("text", text)
        .add("text_len", textLen)
        .add("voice_volume", mix.voiceVolume)
        .add("voice_speed", mix.voiceSpeed)
        .add("voice_delay_time", mix.voiceDelayMs)
        .add("voice_loop_mode", mix.voiceLoopMode)
        .add("voice_loop_gap", mix.voiceGapMs)
        .add("bgm_name", bgmName)
        .add("bgm_url", bgmUrl)
        .add("bgm_volume", mix.bgmVolume)
        .add("bgm_start_time", mix.bgmStartMs)
        .add("bgm_volume_down", mix.bgmVolumeDown)
        .add("sample_rate", sampleRate);
    return o;
}

QJsonObject DraftParam::toJson() const { return toWire().toJsonObject(); }

} // namespace vemora
