/* C interface of the audio engine carried by the host program.
 *
 * The host exports these functions; the application finds them by name in the
 * running process (dlsym with RTLD_DEFAULT), so nothing here is linked into
 * the application library. All functions may be called from any thread; the
 * engine mixes on its own audio thread and delivers events on its own worker
 * thread through the registered callback. Every event handed to the callback
 * must be released with vae_free_event.
 */
#ifndef VEMORA_AUDIO_ENGINE_API_H
#define VEMORA_AUDIO_ENGINE_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum VaeResult {
    VAE_OK = 0,
    VAE_ERR_NOT_INITIALIZED = -1,
    VAE_ERR_INVALID_ARGUMENT = -2,
    VAE_ERR_INVALID_SOURCE = -3,
    VAE_ERR_INVALID_VOICE = -4,
    VAE_ERR_STREAM_ENDED = -5, /* data added after vae_stream_mark_ended */
    VAE_ERR_BUFFER_FULL = -6,  /* the source reached its size cap: it takes no more data and plays what it holds */
    VAE_ERR_DECODE = -7,       /* the source's audio could not be decoded */
    VAE_ERR_NO_VOICE_SLOT = -8,
    VAE_ERR_OUT_OF_MEMORY = -9,
    VAE_ERR_DEVICE = -10,
    VAE_ERR_ALREADY_INITIALIZED = -11
};

enum VaeInitFlags {
    VAE_INIT_DEFAULT = 0,        /* default output device, a null output that keeps time without one;
                                    the device is opened when a voice plays and released 2 s after the
                                    last audible voice, and nothing runs while no voice is audible */
    VAE_INIT_NULL_OUTPUT = 1,    /* never open a device: the null output keeps time */
    VAE_INIT_MANUAL_RENDER = 2   /* no output thread: the caller pulls audio with vae_render */
};

enum VaeEventType {
    VAE_EVENT_VOICE_ENDED = 1,            /* voice played to the end of its source; time: its position in seconds */
    VAE_EVENT_ALL_INSTANCES_FINISHED = 2, /* the last playing voice of a source ended */
    VAE_EVENT_BUFFERING = 3,              /* flag: 1 buffering started, 0 ended; time: voice position */
    VAE_EVENT_DEVICE_STATE = 4,           /* flag: 1 an output device was opened, 0 it was released or lost */
    VAE_EVENT_FILE_LOADED = 5,            /* a stream's data ended and is fully decoded; time: its length */
    VAE_EVENT_STREAM_ERROR = 6            /* a stream could not be decoded further; message says why */
};

typedef struct VaeEvent {
    int type;
    uint32_t source;
    uint32_t voice;
    int flag;
    double time;
    const char* message; /* may be null */
} VaeEvent;

typedef void (*VaeEventCallback)(VaeEvent* event, void* user);

typedef struct VaeStreamParams {
    uint64_t max_buffer_bytes;  /* cap on held audio (compressed waiting + decoded, 16 bits per sample) */
    double buffering_seconds;   /* audio needed before playback starts or resumes after an underrun */
    int sample_rate_hint;       /* expected rate until the stream's header says otherwise */
    int channel_hint;           /* expected channels until the stream's header says otherwise */
} VaeStreamParams;

int vae_init(int sample_rate, int channels, int buffer_frames, int flags);
void vae_deinit(void);
int vae_is_initialized(void);
/* 1 while an output device is held open, 0 when none is (nothing plays, the null output, or not initialised). */
int vae_device_state(void);
void vae_set_event_callback(VaeEventCallback callback, void* user);
void vae_free_event(VaeEvent* event);
const char* vae_result_text(int result);

/* Buffer-stream sources fed with compressed audio (Ogg Opus/Vorbis/FLAC or MP3,
   recognised from the first bytes). Decoded audio is kept for replay and seek.
   A seek past the audio decoded so far buffers at its target until that audio
   arrives; only a source whose data is complete clamps it to its end. */
int vae_stream_create(const VaeStreamParams* params, uint32_t* out_source);
int vae_stream_add_data(uint32_t source, const void* data, size_t size);
int vae_stream_mark_ended(uint32_t source);
int vae_source_length(uint32_t source, double* out_seconds);
int vae_source_voice_count(uint32_t source, int* out_count);
int vae_dispose_source(uint32_t source);

int vae_play(uint32_t source, int paused, uint32_t* out_voice);
int vae_set_pause(uint32_t voice, int paused);
int vae_seek(uint32_t voice, double seconds);
int vae_position(uint32_t voice, double* out_seconds);
int vae_stop(uint32_t voice);
int vae_is_valid_voice(uint32_t voice);

/* Manual rendering (VAE_INIT_MANUAL_RENDER only): mixes the next `frames`
   interleaved float frames into `out`. */
int vae_render(float* out, int frames);

#ifdef __cplusplus
}
#endif

#endif
