#include "features/template/models/template_param.h"

#include "features/dubbing/models/json_fields.h"
#include "features/dubbing/services/script_conversion.h"

namespace vemora {

TemplateParam TemplateParam::fromJson(const QJsonObject& o)
{
    TemplateParam p;
    p.text = json::optString(o, "text");
    p.speakerId = json::optInt(o, "speaker_id");
    p.voiceSpeed = json::optNumber(o, "voice_speed");
    p.voiceVolume = json::optNumber(o, "voice_volume");
    p.bgmVolume = json::optNumber(o, "bgm_volume");
    p.voiceDelayTime = json::optInt(o, "voice_delay_time");
    p.voiceLoopGap = json::optInt(o, "voice_loop_gap");
    p.bgmStartTime = json::optInt(o, "bgm_start_time");
    p.voiceLoopMode = json::optBool(o, "voice_loop_mode");
    p.bgmVolumeDown = json::optBool(o, "bgm_volume_down");
    p.bgmUrl = json::optString(o, "bgm_url");
    p.bgmName = json::optString(o, "bgm_name");
    p.audioUrl = json::optString(o, "audio_url");
    p.dubbingName = json::optString(o, "dubbing_name");
    return p;
}

QJsonObject TemplateParam::toJson() const
{
    QJsonObject o;
    auto put = [&o](const char* key, const auto& value) {
        if (value)
            o.insert(QLatin1String(key), QJsonValue(*value));
    };
    put("text", text);
    put("speaker_id", speakerId);
    put("voice_speed", voiceSpeed);
    put("voice_volume", voiceVolume);
    put("bgm_volume", bgmVolume);
    put("voice_delay_time", voiceDelayTime);
    put("voice_loop_gap", voiceLoopGap);
    put("bgm_start_time", bgmStartTime);
    put("voice_loop_mode", voiceLoopMode);
    put("bgm_volume_down", bgmVolumeDown);
    put("bgm_url", bgmUrl);
    put("bgm_name", bgmName);
    put("audio_url", audioUrl);
    put("dubbing_name", dubbingName);
    return o;
}

QString TemplateParam::displayText() const
{
    const QString stored = text.value_or(QString());
    if (auto script = script_conversion::fromSsml(stored))
        return *script;
    return stored;
}

} // namespace vemora
