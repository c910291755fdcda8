// The engine's exported C functions.
#include "engine.h"

using vemora::audio::Engine;

extern "C" {

// Like the functions below, this forwards to the one Engine instance, so C callers pass no engine
// handle around.
int vae_init(int sample_rate, int channels, int buffer_frames, int flags)
{
    return Engine::instance().init(sample_rate, channels, buffer_frames, flags);
}

void vae_deinit(void) { Engine::instance().deinit(); }

// Yes-or-no answers leave the C interface as 1 or 0, not as VAE_ result codes.
int vae_is_initialized(void) { return Engine::instance().initialized() ? 1 : 0; }

int vae_device_state(void) { return Engine::instance().deviceInUse() ? 1 : 0; }

void vae_set_event_callback(VaeEventCallback callback, void* user)
{
    Engine::instance().setCallback(callback, user);
}

// Expects an event made with new and a message made with new[], and accepts a null event.
void vae_free_event(VaeEvent* event)
{
    if (!event)
        return;
    // The message goes first, because its pointer is stored in the event; a null message is
    // harmless to delete[].
    delete[] event->message;
    delete event;
}

// Returns string literals, which the caller must not free. A code without a case here gets the
// default text, so a new result code needs its own line.
const char* vae_result_text(int result)
{
    switch (result) {
    case VAE_OK: return "ok";
    case VAE_ERR_NOT_INITIALIZED: return "audio engine not initialised";
    case VAE_ERR_INVALID_ARGUMENT: return "invalid argument";
    case VAE_ERR_INVALID_SOURCE: return "invalid or disposed source";
    case VAE_ERR_INVALID_VOICE: return "invalid or finished voice";
    case VAE_ERR_STREAM_ENDED: return "stream already ended";
    case VAE_ERR_BUFFER_FULL: return "stream buffer full";
    case VAE_ERR_DECODE: return "audio could not be decoded";
    case VAE_ERR_NO_VOICE_SLOT: return "too many voices playing";
    case VAE_ERR_OUT_OF_MEMORY: return "out of memory";
    case VAE_ERR_DEVICE: return "output device error";
    case VAE_ERR_ALREADY_INITIALIZED: return "audio engine already initialised";
    default: return "unknown error";
    }
}

int vae_stream_create(const VaeStreamParams* params, uint32_t* out_source)
{
    // The parameters are passed on by reference, so a null pointer has to be refused before it is
    // dereferenced; out_source goes to the engine as it came.
    if (!params)
        return VAE_ERR_INVALID_ARGUMENT;
    return Engine::instance().createStream(*params, out_source);
}

int vae_stream_add_data(uint32_t source, const void* data, size_t size)
{
    return Engine::instance().addData(source, data, size);
}

int vae_stream_mark_ended(uint32_t source) { return Engine::instance().markEnded(source); }

int vae_source_length(uint32_t source, double* out_seconds)
{
    return Engine::instance().length(source, out_seconds);
}

int vae_source_voice_count(uint32_t source, int* out_count)
{
    return Engine::instance().voiceCount(source, out_count);
}

int vae_dispose_source(uint32_t source) { return Engine::instance().disposeSource(source); }

// Any non-zero `paused` starts the voice paused: 1 and 2 act the same.
int vae_play(uint32_t source, int paused, uint32_t* out_voice)
{
    return Engine::instance().play(source, paused != 0, out_voice);
}

// `paused` is a flag, not a toggle: zero asks for playing, anything else for paused.
int vae_set_pause(uint32_t voice, int paused) { return Engine::instance().setPause(voice, paused != 0); }

int vae_seek(uint32_t voice, double seconds) { return Engine::instance().seek(voice, seconds); }

int vae_position(uint32_t voice, double* out_seconds) { return Engine::instance().position(voice, out_seconds); }

int vae_stop(uint32_t voice) { return Engine::instance().stop(voice); }

int vae_is_valid_voice(uint32_t voice) { return Engine::instance().validVoice(voice) ? 1 : 0; }

int vae_render(float* out, int frames) { return Engine::instance().renderManual(out, frames); }

} // extern "C"
