#include "config/sdk_init.h"

#include "shared/services/audio_engine.h"
#include "utils/logger.h"

namespace vemora {

QCoro::Task<> initSDKs(AudioEngine* engine)
{
    initAudioEngine(engine);
    co_return;
}

bool initAudioEngine(AudioEngine* engine)
{
    AudioEngine& target = engine ? *engine : AudioEngine::instance();
    if (target.isInitialized())
        return true;
    if (!target.isAvailable()) {
        log.e(QStringLiteral("[initSDKs] audio engine not found; audio preview is disabled"));
        return false;
    }
    try {
        target.init(kAudioSampleRate, kAudioChannels, kAudioBufferFrames);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("[initSDKs] audio engine initialisation failed; audio preview is disabled"),
              QString::fromUtf8(e.what()));
        return false;
    }
    log.i(QStringLiteral("[initSDKs] audio engine ready (%1)")
              .arg(target.isDeviceInUse() ? QStringLiteral("output device") : QStringLiteral("no device")));
    return true;
}

} // namespace vemora
