/*
 * Wraps a C audio engine whose functions are looked up by name at run time, so the program still
 * starts when they are absent. The constructor fills a table of function pointers, and each later
 * call goes through that table once m_available has been tested. Calls that create or feed
 * something throw AudioEngineError on failure, while queries and voice controls fall back to a
 * neutral value or do nothing. Engine events arrive on a worker thread and are queued to this
 * object's thread, where they become signals.
 */
#include "shared/services/audio_engine.h"

#include "utils/logger.h"

#include <QMetaObject>
#include <QPointer>

#include <dlfcn.h>

#include <cmath>

namespace vemora {

AudioEngineError::AudioEngineError(int code, const QString& message)
    : std::runtime_error(message.toStdString()), m_code(code)
{
}

QString AudioEngineError::toString() const
{
    // The message is substituted last, so a "%1" inside it is not mistaken for a placeholder.
    return QStringLiteral("AudioEngineError(%1): %2").arg(m_code).arg(QString::fromStdString(what()));
}

// Each pointer takes its type from the engine header's declaration, so calls through the table are
// type-checked like direct ones. All entries are null while the engine is unavailable.
struct AudioEngine::Api {
    decltype(&vae_init) init = nullptr;
    decltype(&vae_deinit) deinit = nullptr;
    decltype(&vae_is_initialized) isInitialized = nullptr;
    decltype(&vae_device_state) deviceState = nullptr;
    decltype(&vae_set_event_callback) setEventCallback = nullptr;
    decltype(&vae_free_event) freeEvent = nullptr;
    decltype(&vae_result_text) resultText = nullptr;
    decltype(&vae_stream_create) streamCreate = nullptr;
    decltype(&vae_stream_add_data) streamAddData = nullptr;
    decltype(&vae_stream_mark_ended) streamMarkEnded = nullptr;
    decltype(&vae_source_length) sourceLength = nullptr;
    decltype(&vae_source_voice_count) sourceVoiceCount = nullptr;
    decltype(&vae_dispose_source) disposeSource = nullptr;
    decltype(&vae_play) play = nullptr;
    decltype(&vae_set_pause) setPause = nullptr;
    decltype(&vae_seek) seek = nullptr;
    decltype(&vae_position) position = nullptr;
    decltype(&vae_stop) stop = nullptr;
    decltype(&vae_is_valid_voice) isValidVoice = nullptr;
};

// Built on the first call and kept until the process exits. The thread making that first call
// becomes the object's thread, and queued engine events are handled there, so it needs a running
// event loop.
AudioEngine& AudioEngine::instance()
{
    static AudioEngine engine;
    return engine;
}

AudioEngine::AudioEngine(const Resolver& resolver, QObject* parent) : QObject(parent), m_api(std::make_unique<Api>())
{
    // Without a resolver the names are searched among the libraries already loaded into the
    // process; nothing is loaded here.
    const Resolver find = resolver ? resolver : [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
    bool all = true;
    auto bind = [&](auto& slot, const char* name) {
        void* symbol = find(name);
        if (!symbol)
            all = false;
        // The cast takes the slot's own pointer type. Nothing checks the signature at run time, so
        // a resolver must return functions that match the header.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(m_api->init, "vae_init");
    bind(m_api->deinit, "vae_deinit");
    bind(m_api->isInitialized, "vae_is_initialized");
    bind(m_api->deviceState, "vae_device_state");
    bind(m_api->setEventCallback, "vae_set_event_callback");
    bind(m_api->freeEvent, "vae_free_event");
    bind(m_api->resultText, "vae_result_text");
    bind(m_api->streamCreate, "vae_stream_create");
    bind(m_api->streamAddData, "vae_stream_add_data");
    bind(m_api->streamMarkEnded, "vae_stream_mark_ended");
    bind(m_api->sourceLength, "vae_source_length");
    bind(m_api->sourceVoiceCount, "vae_source_voice_count");
    bind(m_api->disposeSource, "vae_dispose_source");
    bind(m_api->play, "vae_play");
    bind(m_api->setPause, "vae_set_pause");
    bind(m_api->seek, "vae_seek");
    bind(m_api->position, "vae_position");
    bind(m_api->stop, "vae_stop");
    bind(m_api->isValidVoice, "vae_is_valid_voice");
    m_available = all;
    // All or nothing: one missing function clears the whole table, so m_available alone tells
    // whether any entry may be called.
    if (!m_available) {
        *m_api = Api{};
        log.e(QStringLiteral("[AudioEngine] the audio engine's functions are missing in this process; "
                             "audio preview is disabled"));
    }
}

// Only the callback is detached here; shutting the engine down takes an explicit deinit().
AudioEngine::~AudioEngine()
{
    // After this returns the engine calls nothing of ours.
    if (m_available)
        m_api->setEventCallback(nullptr, nullptr);
}

bool AudioEngine::isInitialized() const { return m_available && m_api->isInitialized() != 0; }

bool AudioEngine::isDeviceInUse() const { return m_available && m_api->deviceState() != 0; }

// Turns an engine result code into an exception that names the failed step, such as "play: "
// followed by the engine's text. VAE_OK passes silently.
void AudioEngine::check(int result, const char* what) const
{
    if (result == VAE_OK)
        return;
    const QString text = m_available ? QString::fromUtf8(m_api->resultText(result)) : QStringLiteral("unavailable");
    throw AudioEngineError(result, QStringLiteral("%1: %2").arg(QLatin1String(what), text));
}

void AudioEngine::init(int sampleRate, int channels, int bufferFrames, int flags)
{
    if (!m_available)
        throw AudioEngineError(VAE_ERR_NOT_INITIALIZED, QStringLiteral("audio engine unavailable"));
    // Registered before the engine starts, so events raised during start-up already have a
    // receiver.
    m_api->setEventCallback(&AudioEngine::onEngineEvent, this);
    const int result = m_api->init(sampleRate, channels, bufferFrames, flags);
    // An engine that is already running counts as success, so init() may be called repeatedly.
    if (result == VAE_ERR_ALREADY_INITIALIZED)
        return;
    check(result, "init");
}

void AudioEngine::deinit()
{
    if (m_available)
        m_api->deinit();
}

AudioEngine::SourceId AudioEngine::createBufferStream(const BufferStreamParams& params)
{
    // This test has to come before the call, because the table holds null pointers when the engine
    // is unavailable.
    if (!m_available)
        throw AudioEngineError(VAE_ERR_NOT_INITIALIZED, QStringLiteral("audio engine unavailable"));
    // The engine takes seconds: a count of 1500 becomes 1.5. Converting to double before dividing
    // keeps the fraction.
    VaeStreamParams raw{params.maxBufferBytes, static_cast<double>(params.bufferingTime.count()) / 1000.0,
                        params.sampleRateHint, params.channelHint};
    SourceId source = 0;
    check(m_api->streamCreate(&raw, &source), "create buffer stream");
    return source;
}

void AudioEngine::addData(SourceId source, const QByteArray& bytes)
{
    if (!m_available)
        throw AudioEngineError(VAE_ERR_NOT_INITIALIZED, QStringLiteral("audio engine unavailable"));
    check(m_api->streamAddData(source, bytes.constData(), static_cast<std::size_t>(bytes.size())), "add data");
}

void AudioEngine::markDataEnded(SourceId source)
{
    if (!m_available)
        throw AudioEngineError(VAE_ERR_NOT_INITIALIZED, QStringLiteral("audio engine unavailable"));
    check(m_api->streamMarkEnded(source), "mark data ended");
}

// Rounds to the nearest millisecond, so 1.2346 s gives 1235 ms. Zero is also the answer when the
// engine is unavailable or the query fails, so it does not prove that the source is empty.
std::chrono::milliseconds AudioEngine::length(SourceId source) const
{
    double seconds = 0;
    if (!m_available || m_api->sourceLength(source, &seconds) != VAE_OK)
        return std::chrono::milliseconds{0};
    return std::chrono::milliseconds{std::llround(seconds * 1000.0)};
}

void AudioEngine::disposeSource(SourceId source)
{
    if (m_available)
        m_api->disposeSource(source);
}

// A failed query also counts as no voices, which handleEvent() relies on when it decides whether a
// source has finished.
int AudioEngine::voiceCount(SourceId source) const
{
    int count = 0;
    if (!m_available || m_api->sourceVoiceCount(source, &count) != VAE_OK)
        return 0;
    return count;
}

AudioEngine::VoiceHandle AudioEngine::play(SourceId source, bool paused)
{
    if (!m_available)
        throw AudioEngineError(VAE_ERR_NOT_INITIALIZED, QStringLiteral("audio engine unavailable"));
    VoiceHandle voice = 0;
    check(m_api->play(source, paused ? 1 : 0, &voice), "play");
    return voice;
}

// Unlike play(), this reports no failure to the caller; seek() and stop() behave the same way.
void AudioEngine::setPause(VoiceHandle voice, bool paused)
{
    if (m_available)
        m_api->setPause(voice, paused ? 1 : 0);
}

void AudioEngine::seek(VoiceHandle voice, std::chrono::milliseconds position)
{
    if (m_available)
        m_api->seek(voice, static_cast<double>(position.count()) / 1000.0);
}

std::chrono::milliseconds AudioEngine::position(VoiceHandle voice) const
{
    double seconds = 0;
    if (!m_available || m_api->position(voice, &seconds) != VAE_OK)
        return std::chrono::milliseconds{0};
    return std::chrono::milliseconds{std::llround(seconds * 1000.0)};
}

void AudioEngine::stop(VoiceHandle voice)
{
    if (m_available)
        m_api->stop(voice);
}

bool AudioEngine::isValidVoice(VoiceHandle voice) const { return m_available && m_api->isValidVoice(voice) != 0; }

void AudioEngine::onEngineEvent(VaeEvent* event, void* user)
{
    // The engine's worker thread: hand the event to our thread. The engine's
    // free function releases it once handled, or when the posted call is
    // dropped unrun (the object or the event loop went away).
    auto* self = static_cast<AudioEngine*>(user);
    QPointer<AudioEngine> guard(self);
    // The deleter is a copy of the function pointer, so releasing the event does not need this
    // object. Copies of the lambda share one holder, and the event is freed once, when the last
    // copy goes.
    std::shared_ptr<VaeEvent> held(event, self->m_api->freeEvent);
    QMetaObject::invokeMethod(
        self,
        [guard, held] {
            if (guard)
                guard->handleEvent(held.get());
        },
        Qt::QueuedConnection);
}

// Runs on the object's thread. The event is only borrowed for the duration of the call, so
// anything a slot may keep has to be copied out, as the error text is.
void AudioEngine::handleEvent(VaeEvent* event)
{
    switch (event->type) {
    case VAE_EVENT_BUFFERING:
        emit bufferingChanged(event->flag != 0, event->voice, event->time);
        break;
    case VAE_EVENT_VOICE_ENDED:
        emit voiceEnded(event->source, event->voice);
        break;
    // The count is taken now, not when the event was raised. If play() started a new voice while
    // the event was queued, the count is 1 and no signal goes out.
    case VAE_EVENT_ALL_INSTANCES_FINISHED:
        // A voice started since the engine raised it makes it stale.
        if (voiceCount(event->source) == 0)
            emit allInstancesFinished(event->source);
        break;
    case VAE_EVENT_DEVICE_STATE:
        emit deviceStateChanged(event->flag != 0);
        break;
    case VAE_EVENT_FILE_LOADED:
        emit fileLoaded(event->source, event->time);
        break;
    case VAE_EVENT_STREAM_ERROR:
        // The engine may give no message, and the fixed text then stands in for it.
        emit streamError(event->source, QString::fromUtf8(event->message ? event->message : "decode error"));
        break;
    // Unknown event types are ignored; their memory is still released by the holder in
    // onEngineEvent().
    default:
        break;
    }
}

} // namespace vemora
