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
    // The engine opens the sound output when something is first played and
    // lets it go again once nothing has been audible for a while.
    log.i(target.isDeviceInUse()
              ? QStringLiteral("[initSDKs] audio engine ready, output device open")
              : QStringLiteral("[initSDKs] audio engine ready; the output device opens on first playback"));
    return true;
}

} // namespace vemora
