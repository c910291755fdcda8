#pragma once

#include "platform/audio_engine_api.h"
#include "shared/providers/container.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace vemora {

// A refusal or failure of the audio engine. `code` is one of the engine's
// VAE_ERR_* values (VAE_ERR_NOT_INITIALIZED also when the engine is absent).
class AudioEngineError : public std::runtime_error {
public:
    AudioEngineError(int code, const QString& message);
    int code() const { return m_code; }
    bool isStreamEnded() const { return m_code == VAE_ERR_STREAM_ENDED; }
    // The source reached its size cap: it takes no more and plays what it holds.
    bool isBufferFull() const { return m_code == VAE_ERR_BUFFER_FULL; }
    QString toString() const;

private:
    int m_code;
};

// Settings of a buffer-stream source.
struct BufferStreamParams {
    std::uint64_t maxBufferBytes = 209715200;
    std::chrono::milliseconds bufferingTime{500};
    int sampleRateHint = 24000;
    int channelHint = 1;
};

// The application's side of the audio engine that the host program carries.
// The engine's C functions are looked up by name in the running process once;
// when they are missing the engine is unavailable and every operation raises
// (the caller logs it), so nothing else in the application depends on it.
// Engine events arrive on the engine's worker thread and are re-emitted as
// signals on this object's thread.
class AudioEngine : public QObject {
    Q_OBJECT
public:
    using SourceId = std::uint32_t;
    using VoiceHandle = std::uint32_t;
    // Finds a C function by name; the default searches the running process.
    using Resolver = std::function<void*(const char* name)>;

    // The process-wide engine.
    static AudioEngine& instance();

    explicit AudioEngine(const Resolver& resolver = {}, QObject* parent = nullptr);
    ~AudioEngine() override;

    bool isAvailable() const { return m_available; }
    bool isInitialized() const;
    bool isDeviceInUse() const;

    // Starts the engine on the default output device (flags: VAE_INIT_*).
    void init(int sampleRate, int channels, int bufferFrames, int flags = VAE_INIT_DEFAULT);
    // Stops the engine and frees everything it holds (tests).
    void deinit();

    SourceId createBufferStream(const BufferStreamParams& params);
    void addData(SourceId source, const QByteArray& bytes);
    void markDataEnded(SourceId source);
    std::chrono::milliseconds length(SourceId source) const;
    void disposeSource(SourceId source);
    int voiceCount(SourceId source) const;

    VoiceHandle play(SourceId source, bool paused = false);
    void setPause(VoiceHandle voice, bool paused);
    void seek(VoiceHandle voice, std::chrono::milliseconds position);
    // Zero for a voice that has ended or was stopped.
    std::chrono::milliseconds position(VoiceHandle voice) const;
    void stop(VoiceHandle voice);
    bool isValidVoice(VoiceHandle voice) const;

signals:
    void bufferingChanged(bool isBuffering, quint32 voice, double timeSeconds);
    void voiceEnded(quint32 source, quint32 voice);
    // Every voice of the source has played to its end (and none was started since).
    void allInstancesFinished(quint32 source);
    void deviceStateChanged(bool deviceInUse);
    void fileLoaded(quint32 source, double lengthSeconds);
    // The source's audio could not be decoded further.
    void streamError(quint32 source, const QString& message);

private:
    struct Api;
    static void onEngineEvent(VaeEvent* event, void* user);
    void handleEvent(VaeEvent* event);
    void check(int result, const char* what) const;

    std::unique_ptr<Api> m_api;
    bool m_available = false;
};

// The process-wide engine; tests may override it.
inline const Provider<AudioEngine> audioEngineProvider{
    "audioEngineProvider", [](Container&) {
        return std::shared_ptr<AudioEngine>(&AudioEngine::instance(), [](AudioEngine*) {});
    }};

} // namespace vemora
