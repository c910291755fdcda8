/*
 * Plays compressed streams through PulseAudio, or into a caller's buffer in manual mode. API calls
 * run on the caller's thread and mostly set atomics or append bytes, then wake another thread. The
 * worker thread takes a source's bytes, decodes them into that source's PCM, frees disposed
 * sources and runs the event callback. The audio thread mixes active voices from that PCM in
 * render() and reports through a ring of raw events, which the worker drains. Voices hold raw
 * source pointers, so a source's live voice count must reach zero before the worker erases it.
 */
#include "engine.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <pthread.h>

namespace vemora::audio {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Output device: the default PulseAudio sink, float samples.

class Output {
public:
    // Returns null when the server refuses the stream. The caller owns the result, and deleting it
    // closes the stream.
    static Output* open(int rate, int channels, int frames)
    {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_FLOAT32LE;
        sampleFormat.rate = static_cast<std::uint32_t>(rate);
        sampleFormat.channels = static_cast<std::uint8_t>(channels);
        // The size of one mix buffer in bytes: 512 stereo frames make 512 * 2 * 4 = 4096.
        const auto period = static_cast<std::uint32_t>(frames * channels * static_cast<int>(sizeof(float)));
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // Two periods of target latency: one can play while the next is mixed. The fields set to
        // -1 take the server's default.
        attr.tlength = period * 2;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = period;
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        pa_simple* s = pa_simple_new(nullptr, "Vemora", PA_STREAM_PLAYBACK, nullptr, "Preview", &sampleFormat, nullptr,
                                     &attr, &error);
        if (!s)
            return nullptr;
        return new Output(s);
    }
    ~Output() { pa_simple_free(m_stream); }
    // Blocks until the server has taken the data. outputLoop() relies on this for its pace and
    // does not sleep after a successful write.
    bool write(const float* data, int frames, int channels)
    {
        int error = 0;
        return pa_simple_write(m_stream, data,
                               static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) * sizeof(float),
                               &error)
               == 0;
    }

private:
    explicit Output(pa_simple* s) : m_stream(s) {}
    pa_simple* m_stream;
};

// ---------------------------------------------------------------------------
// Engine

Engine& Engine::instance()
{
    // Built on first use and destroyed at process exit, when the destructor joins any threads
    // still running.
    static Engine engine;
    return engine;
}

Engine::~Engine() { deinit(); }

int Engine::init(int sampleRate, int channels, int bufferFrames, int flags)
{
    // Held for the whole call, so init() and deinit() cannot overlap.
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_initialized.load())
        return VAE_ERR_ALREADY_INITIALIZED;
    // More than two output channels are refused because render() only knows how to mix to mono or
    // stereo.
    if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate || channels < 1 || channels > 2
        || bufferFrames < 64 || bufferFrames > 16384)
        return VAE_ERR_INVALID_ARGUMENT;
    m_rate = sampleRate;
    m_channels = channels;
    m_bufferFrames = bufferFrames;
    m_flags = flags;
    m_mix.assign(static_cast<std::size_t>(bufferFrames * channels), 0.0f);
    // The device is opened by the audio thread when the first voice plays.
    m_deviceInUse = false;
    m_deviceLost = false;
    m_audioWakeRequested = false;
    // Must be set before the threads start: both loops leave when they find it false.
    m_running = true;
    m_initialized = true;
    // Posted before the worker exists. The event waits in the ring, and the worker looks there
    // before its first sleep.
    post({VAE_EVENT_DEVICE_STATE, 0, 0, 0, 0.0});
    m_worker = std::thread([this] {
        pthread_setname_np(pthread_self(), "vae-worker");
        workerLoop();
    });
    // In manual mode there is no audio thread; the caller drives the mix through renderManual().
    if ((flags & VAE_INIT_MANUAL_RENDER) == 0)
        m_audio = std::thread([this] {
            pthread_setname_np(pthread_self(), "vae-audio");
            outputLoop();
        });
    return VAE_OK;
}

// Must not be called from the event callback: that runs on the worker thread, which this function
// joins.
void Engine::deinit()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    if (!m_initialized.load())
        return;
    m_running = false;
    {
        // The flag changes under the mutex the worker holds while testing it, so the wake cannot
        // fall between its test and its sleep.
        std::lock_guard lock(m_wakeMutex);
        m_wakeRequested = true;
    }
    m_wake.notify_all();
    wakeAudio();
    if (m_audio.joinable())
        m_audio.join();
    if (m_worker.joinable())
        m_worker.join();
    m_output.reset();
    // With both threads joined nobody else can take this device, so one that was opened but never
    // adopted is freed here.
    delete m_pendingOutput.exchange(nullptr);
    m_deviceInUse = false;
    // No thread is left to release voices, so the slots are reset directly and no end events are
    // sent. This comes before the sources are cleared, as voices point into them.
    for (auto& v : m_voices) {
        v.state.store(Voice::free);
        v.handle.store(0);
        v.source.store(nullptr);
    }
    // Reports the worker did not get to are discarded, so a later init() starts with an empty
    // ring.
    RawEvent dropped;
    while (m_events.pop(dropped)) {
    }
    std::lock_guard lock(m_sourcesMutex);
    m_sources.clear();
    m_initialized = false;
}

void Engine::setCallback(VaeEventCallback callback, void* user)
{
    // dispatch() holds the same mutex during the callback, so once this returns to another thread
    // the previous callback is no longer running.
    std::lock_guard lock(m_callbackMutex);
    m_callback = callback;
    m_callbackUser = user;
}

// A disposed source counts as missing even while it is still in the map. The returned pointer
// keeps the source alive after the lock is dropped, even if the worker erases it meanwhile.
std::shared_ptr<Source> Engine::find(std::uint32_t id)
{
    std::lock_guard lock(m_sourcesMutex);
    auto it = m_sources.find(id);
    if (it == m_sources.end() || it->second->disposed.load())
        return nullptr;
    return it->second;
}

int Engine::createStream(const VaeStreamParams& params, std::uint32_t* out)
{
    if (!m_initialized.load())
        return VAE_ERR_NOT_INITIALIZED;
    // The buffering range is written as a negated test so that NaN, which fails every comparison,
    // is refused too. The byte cap may be at most 2^32, or 4 GiB.
    if (!out || params.max_buffer_bytes == 0 || params.max_buffer_bytes > (std::uint64_t{1} << 32)
        || !(params.buffering_seconds >= 0.0 && params.buffering_seconds <= 60.0)
        || params.sample_rate_hint < kMinSampleRate || params.sample_rate_hint > kMaxSampleRate
        || params.channel_hint < 1 || params.channel_hint > kMaxChannels)
        return VAE_ERR_INVALID_ARGUMENT;
    auto source = std::make_shared<Source>();
    source->params = params;
    std::lock_guard lock(m_sourcesMutex);
    // When the counter wraps to 0 it is moved on to 1, so wrapping does not hand out 0 as an id.
    source->id = m_nextSource++;
    if (m_nextSource == 0)
        m_nextSource = 1;
    m_sources[source->id] = source;
    *out = source->id;
    return VAE_OK;
}

int Engine::addData(std::uint32_t id, const void* data, std::size_t size)
{
    if (!m_initialized.load())
        return VAE_ERR_NOT_INITIALIZED;
    auto source = find(id);
    if (!source)
        return VAE_ERR_INVALID_SOURCE;
    if (size > 0 && !data)
        return VAE_ERR_INVALID_ARGUMENT;
    bool taken = false;
    {
        std::lock_guard lock(source->inputMutex);
        if (source->markedEnded)
            return VAE_ERR_STREAM_ENDED;
        if (source->failed.load())
            return VAE_ERR_DECODE;
        // An empty chunk succeeds without effect, but only after the ended and failed checks, so
        // it still reports those states.
        if (size == 0)
            return VAE_OK;
        // A chunk past the cap is refused, and so is every later one: the
        // held audio stays one unbroken stream and plays out as it is.
        if (!source->full.load() && source->heldBytes() + size > source->params.max_buffer_bytes)
            source->full.store(true);
        // With a cap of 1000 and 900 bytes held, a chunk of 100 still fits. One of 101 sets `full`
        // and is refused whole, and then even a 10-byte chunk is refused.
        if (!source->full.load()) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            // An append that fails to allocate leaves the pending bytes as they were and
            // uncounted, so the caller may offer the same chunk again.
            try {
                source->pending.insert(source->pending.end(), bytes, bytes + size);
            } catch (const std::bad_alloc&) {
                return VAE_ERR_OUT_OF_MEMORY;
            }
            // decodeSource() subtracts these after decoding them, not when it takes them, so bytes
            // being decoded stay in the count.
            source->pendingBytes.fetch_add(size);
            taken = true;
        }
    }
    wakeWorker(); // new bytes to decode, or a full source whose voices play out what it holds
    return taken ? VAE_OK : VAE_ERR_BUFFER_FULL;
}

int Engine::markEnded(std::uint32_t id)
{
    if (!m_initialized.load())
        return VAE_ERR_NOT_INITIALIZED;
    auto source = find(id);
    if (!source)
        return VAE_ERR_INVALID_SOURCE;
    {
        std::lock_guard lock(source->inputMutex);
        // Set under the input lock that addData() checks it under. Once the worker sees the flag,
        // no further bytes can follow those it took with it.
        source->markedEnded = true;
    }
    wakeWorker();
    return VAE_OK;
}

int Engine::length(std::uint32_t id, double* seconds)
{
    auto source = find(id);
    if (!source)
        return VAE_ERR_INVALID_SOURCE;
    if (!seconds)
        return VAE_ERR_INVALID_ARGUMENT;
    // Measures what has been decoded so far, so the result grows while the stream loads. It is 0
    // until the decoder has set a format.
    const int rate = source->pcm.rate();
    *seconds = rate > 0 ? static_cast<double>(source->pcm.frames()) / rate : 0.0;
    return VAE_OK;
}

// A stopped voice is still counted until render() releases it.
int Engine::voiceCount(std::uint32_t id, int* count)
{
    auto source = find(id);
    if (!source)
        return VAE_ERR_INVALID_SOURCE;
    if (!count)
        return VAE_ERR_INVALID_ARGUMENT;
    *count = source->liveVoices.load();
    return VAE_OK;
}

// Only marks the source and asks its voices to stop. render() releases those voices, and the
// worker erases the source once none are left.
int Engine::disposeSource(std::uint32_t id)
{
    std::shared_ptr<Source> source;
    {
        std::lock_guard lock(m_sourcesMutex);
        auto it = m_sources.find(id);
        if (it == m_sources.end() || it->second->disposed.load())
            return VAE_ERR_INVALID_SOURCE;
        source = it->second;
        // play() tests this under the same mutex and holds it until its voice is active, so the
        // scan below meets every voice the source will ever have.
        source->disposed = true;
    }
    for (auto& v : m_voices)
        if (v.state.load(std::memory_order_acquire) == Voice::active && v.source.load() == source.get())
            v.stopRequested.store(true, std::memory_order_release);
    wakeAudio();
    wakeWorker();
    return VAE_OK;
}

int Engine::play(std::uint32_t id, bool paused, std::uint32_t* out)
{
    if (!m_initialized.load())
        return VAE_ERR_NOT_INITIALIZED;
    if (!out)
        return VAE_ERR_INVALID_ARGUMENT;
    // Held until the voice is counted in liveVoices; otherwise the worker could erase the source
    // between the lookup and the count.
    std::lock_guard lock(m_sourcesMutex);
    auto it = m_sources.find(id);
    if (it == m_sources.end() || it->second->disposed.load())
        return VAE_ERR_INVALID_SOURCE;
    for (std::size_t i = 0; i < m_voices.size(); ++i) {
        Voice& v = m_voices[i];
        int expected = Voice::free;
        // Claiming the slot atomically gives it to this thread alone. render() skips claimed
        // slots, so the fields can be filled in without a lock.
        if (!v.state.compare_exchange_strong(expected, Voice::claimed))
            continue;
        // Generations use 24 bits and skip 0, which keeps a handle from being 0.
        std::uint32_t generation = m_generation.fetch_add(1) & 0xFFFFFFu;
        if (generation == 0)
            generation = m_generation.fetch_add(1) & 0xFFFFFFu;
        // The low byte is the slot and the rest the generation: generation 5 in slot 3 gives 5 *
        // 256 + 3 = 1283. When the slot is reused the generation differs, so an old handle no
        // longer matches.
        const std::uint32_t handle = (generation << 8) | static_cast<std::uint32_t>(i);
        v.source.store(it->second.get());
        v.paused = paused;
        v.stopRequested = false;
        v.seekRequested = false;
        v.positionSeconds = 0.0;
        v.frame = 0.0;
        v.buffering = false;
        v.started = false;
        // Counted before the voice becomes active, because from then on render() may release it
        // and subtract again.
        it->second->liveVoices.fetch_add(1);
        v.handle.store(handle);
        // The release store publishes the fields above to render(), which reads the state with
        // acquire. It must stay last.
        v.state.store(Voice::active, std::memory_order_release);
        *out = handle;
        wakeAudio();
        return VAE_OK;
    }
    return VAE_ERR_NO_VOICE_SLOT;
}

// Finds the slot from the low byte, then compares the whole handle. A voice asked to stop is
// already invalid to callers, although it keeps its slot until the next render().
Voice* Engine::voiceFor(std::uint32_t handle)
{
    const auto index = handle & 0xFFu;
    if (handle == 0 || index >= m_voices.size())
        return nullptr;
    Voice& v = m_voices[index];
    if (v.state.load(std::memory_order_acquire) != Voice::active || v.handle.load() != handle
        || v.stopRequested.load())
        return nullptr;
    return &v;
}

const Voice* Engine::voiceFor(std::uint32_t handle) const
{
    return const_cast<Engine*>(this)->voiceFor(handle);
}

bool Engine::validVoice(std::uint32_t handle) const { return voiceFor(handle) != nullptr; }

int Engine::setPause(std::uint32_t handle, bool paused)
{
    Voice* v = voiceFor(handle);
    if (!v)
        return VAE_ERR_INVALID_VOICE;
    v->paused.store(paused, std::memory_order_release);
    // The audio thread may be asleep because every voice was silent, so a resumed voice has to
    // wake it.
    wakeAudio();
    return VAE_OK;
}

int Engine::seek(std::uint32_t handle, double seconds)
{
    Voice* v = voiceFor(handle);
    if (!v)
        return VAE_ERR_INVALID_VOICE;
    // The negated test also turns NaN into 0. There is no upper limit here; render() clamps the
    // target once the stream is complete.
    if (!(seconds >= 0.0))
        seconds = 0.0;
    // The target is stored before the flag, so when render() takes the flag it reads this target
    // or a newer one.
    v->seekTarget.store(seconds);
    v->seekRequested.store(true, std::memory_order_release);
    wakeAudio();
    return VAE_OK;
}

int Engine::position(std::uint32_t handle, double* seconds)
{
    Voice* v = voiceFor(handle);
    if (!v)
        return VAE_ERR_INVALID_VOICE;
    if (!seconds)
        return VAE_ERR_INVALID_ARGUMENT;
    // A seek not yet taken up by the audio thread already counts.
    *seconds = v->seekRequested.load() ? v->seekTarget.load() : v->positionSeconds.load();
    return VAE_OK;
}

int Engine::stop(std::uint32_t handle)
{
    Voice* v = voiceFor(handle);
    if (!v)
        return VAE_ERR_INVALID_VOICE;
    // render() frees the slot later, and a voice stopped this way sends no end event.
    v->stopRequested.store(true, std::memory_order_release);
    wakeAudio();
    return VAE_OK;
}

// The flag stays set until the audio thread consumes it, so a wake sent just before that thread
// goes to sleep is not lost.
void Engine::wakeAudio()
{
    {
        std::lock_guard lock(m_audioWakeMutex);
        m_audioWakeRequested = true;
    }
    m_audioWake.notify_one();
}

void Engine::wakeWorker()
{
    {
        std::lock_guard lock(m_wakeMutex);
        m_wakeRequested = true;
    }
    m_wake.notify_one();
}

void Engine::post(const RawEvent& e)
{
    m_events.push(e); // a full ring drops the event rather than block the audio thread
}

// Called from render(). With `ended` false, as for a stop, nothing is reported, even if this was
// the source's last voice.
void Engine::releaseVoice(Voice& v, bool ended)
{
    Source* source = v.source.load(std::memory_order_relaxed);
    // Copied now because the source must not be touched after its count drops below, yet the last
    // event still needs the id.
    const std::uint32_t id = source->id;
    const std::uint32_t handle = v.handle.load();
    v.source.store(nullptr, std::memory_order_relaxed);
    v.handle.store(0);
    const int rate = source->pcm.rate();
    if (ended)
        post({VAE_EVENT_VOICE_ENDED, id, handle, 0, rate > 0 ? v.frame / rate : 0.0});
    // fetch_sub() returns the old count, so an old value of 1 gives 0 left.
    const int left = source->liveVoices.fetch_sub(1) - 1; // the source may be freed after this
    if (ended && left == 0)
        post({VAE_EVENT_ALL_INSTANCES_FINISHED, id, handle, 0, 0.0});
    // Last, so that play() cannot claim the slot while it is still being cleared.
    v.state.store(Voice::free, std::memory_order_release);
}

// Adds every running voice into `out`, resampled to the output rate by linear interpolation. It
// takes no lock here and does not wait for data: a voice that runs out of audio goes into
// buffering and stays silent.
void Engine::render(float* out, int frames)
{
    const int outCh = m_channels;
    std::fill(out, out + static_cast<std::ptrdiff_t>(frames) * outCh, 0.0f);
    for (auto& v : m_voices) {
        if (v.state.load(std::memory_order_acquire) != Voice::active)
            continue;
        // Checked before anything else, so a paused or buffering voice is released as well.
        if (v.stopRequested.load(std::memory_order_acquire)) {
            releaseVoice(v, false);
            continue;
        }
        Source& s = *v.source.load(std::memory_order_relaxed);
        const int rate = s.pcm.rate();
        const bool complete = s.complete.load(std::memory_order_acquire);
        const std::int64_t avail = s.pcm.frames(); // after `complete`: all frames once it is set
        // A seek waits for the source's format. A target past the decoded
        // audio is kept: the voice buffers there until that audio exists, and
        // only a complete stream clamps it to its end.
        if (rate > 0 && v.seekRequested.exchange(false, std::memory_order_acq_rel)) {
            // A target of 2.5 s at 44100 Hz becomes frame 110250.
            v.frame = std::max(0.0, v.seekTarget.load() * rate);
            v.positionSeconds.store(v.frame / rate);
        }
        // Without a format the frame is still 0, since seeks wait for one, so this branch does not
        // divide by a zero rate.
        if (complete && v.frame > static_cast<double>(avail)) {
            v.frame = static_cast<double>(avail);
            v.positionSeconds.store(v.frame / rate);
        }
        // Comes after the seek, so a paused voice moves to its new position at once.
        if (v.paused.load(std::memory_order_acquire))
            continue;
        if (rate == 0) {
            if (complete) {
                releaseVoice(v, true); // nothing decodable ever arrived
            } else if (!v.buffering) {
                // Remembered so that the event is sent once per wait and not on each period.
                v.buffering = true;
                post({VAE_EVENT_BUFFERING, s.id, v.handle.load(), 1, 0.0});
            }
            continue;
        }
        if (!v.started || v.buffering) {
            // Audio required ahead of the voice before it starts or resumes: 0.5 s at 48000 Hz is
            // 24000 frames. A complete stream starts with whatever is left.
            const double need = s.params.buffering_seconds * rate;
            if (complete || static_cast<double>(avail) - v.frame >= need) {
                // Reported on the first start too, so a listener waiting for
                // the buffer learns that playback runs even without a hold.
                post({VAE_EVENT_BUFFERING, s.id, v.handle.load(), 0, v.frame / rate});
                v.buffering = false;
                v.started = true;
            } else {
                if (!v.buffering) {
                    v.buffering = true;
                    post({VAE_EVENT_BUFFERING, s.id, v.handle.load(), 1, v.frame / rate});
                }
                continue;
            }
        }
        // Source frames per output frame: 44100 Hz played at 48000 Hz advances 0.91875 each time.
        const double step = static_cast<double>(rate) / m_rate;
        const int srcCh = s.pcm.channels();
        bool ended = false;
        double frame = v.frame;
        for (int i = 0; i < frames; ++i) {
            const auto index = static_cast<std::int64_t>(frame);
            if (index >= avail) {
                if (complete) {
                    ended = true;
                } else {
                    v.buffering = true;
                    post({VAE_EVENT_BUFFERING, s.id, v.handle.load(), 1, frame / rate});
                }
                break;
            }
            // The last decoded frame is its own neighbour, which keeps the interpolation from
            // reading past the available audio.
            const std::int64_t next = index + 1 < avail ? index + 1 : index;
            // At frame 10.25 the weight is 0.25: neighbours 0.2 and 0.6 mix to 0.2 + 0.4 * 0.25 =
            // 0.3.
            const auto frac = static_cast<float>(frame - static_cast<double>(index));
            const float l0 = s.pcm.sample(index, 0), l1 = s.pcm.sample(next, 0);
            const float left = l0 + (l1 - l0) * frac;
            float right = left;
            // A mono source goes to both sides. Channels beyond the second are not read.
            if (srcCh > 1) {
                const float r0 = s.pcm.sample(index, 1), r1 = s.pcm.sample(next, 1);
                right = r0 + (r1 - r0) * frac;
            }
            if (outCh == 1) {
                out[i] += 0.5f * (left + right);
            } else {
                out[i * outCh] += left;
                out[i * outCh + 1] += right;
            }
            frame += step;
        }
        // The last step can land past the end. A complete stream is clamped; otherwise the
        // overshoot is kept, so playback resumes at the right fraction when more audio arrives.
        v.frame = complete ? std::min(frame, static_cast<double>(avail)) : frame;
        v.positionSeconds.store(v.frame / rate, std::memory_order_release);
        // Done after the frame is stored, because releaseVoice() reports the end time from it.
        if (ended)
            releaseVoice(v, true);
    }
    // Voices are summed at full level, so 0.8 and 0.7 make 1.5, which is cut to 1.0.
    for (int i = 0; i < frames * outCh; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

int Engine::renderManual(float* out, int frames)
{
    if (!m_initialized.load())
        return VAE_ERR_NOT_INITIALIZED;
    // Refused when an audio thread exists, since render() changes voice state that only one thread
    // at a time may own.
    if ((m_flags & VAE_INIT_MANUAL_RENDER) == 0)
        return VAE_ERR_DEVICE;
    if (!out || frames <= 0)
        return VAE_ERR_INVALID_ARGUMENT;
    render(out, frames);
    // Without an audio thread the worker sleeps until there is something to deliver.
    if (!m_events.empty())
        wakeWorker();
    return VAE_OK;
}

// A buffering voice counts as audible, and so does one asked to stop until render() frees its
// slot.
bool Engine::anyAudibleVoice() const
{
    // A paused voice is silent; a claimed one is about to play.
    return std::any_of(m_voices.begin(), m_voices.end(), [](const Voice& v) {
        const int state = v.state.load(std::memory_order_acquire);
        return state == Voice::claimed || (state == Voice::active && !v.paused.load(std::memory_order_acquire));
    });
}

// Takes ownership of the device and ends the search for one.
void Engine::adoptOutput(Output* output)
{
    m_output.reset(output);
    m_deviceInUse = true;
    m_deviceLost = false;
    post({VAE_EVENT_DEVICE_STATE, 0, 0, 1, 0.0});
}

void Engine::dropOutput()
{
    // Without a device there is no change to report, so repeated calls send no extra events.
    if (!m_output)
        return;
    m_output.reset();
    m_deviceInUse = false;
    post({VAE_EVENT_DEVICE_STATE, 0, 0, 0, 0.0});
}

// Body of the audio thread. With a device, the blocking write sets the pace; without one, the loop
// renders against a clock so that voices still advance and end on time. When nothing is audible it
// gives up the device and sleeps.
void Engine::outputLoop()
{
    // For 480 frames at 48000 Hz this is 10 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(m_bufferFrames) / m_rate));
    auto deadline = Clock::now();
    auto lastAudible = Clock::now();
    m_audioActive = true;
    wakeWorker(); // it drains the voices' reports often while the audio thread runs
    while (m_running.load()) {
        // The exchange takes ownership of a device opened by the worker. It is surplus if this
        // thread already has one.
        if (Output* fresh = m_pendingOutput.exchange(nullptr)) {
            if (m_output)
                delete fresh;
            else
                adoptOutput(fresh);
        }
        const bool audible = anyAudibleVoice();
        const auto now = Clock::now();
        if (audible) {
            // The device is kept for a while after the last audible voice, with silence written to
            // it, so short gaps do not close and reopen it.
            lastAudible = now;
        } else if (!m_output || now - lastAudible >= kDeviceIdleRelease) {
            // Nothing to hear: take up what the API asked of silent voices
            // (stops, seeks), let the device go and sleep until a voice needs it.
            render(m_mix.data(), m_bufferFrames);
            dropOutput();
            delete m_pendingOutput.exchange(nullptr);
            m_deviceLost = false; // the next voice tries the device again itself
            m_audioActive = false;
            wakeWorker(); // to deliver what the last periods reported
            {
                std::unique_lock lock(m_audioWakeMutex);
                // If a call such as play() came in after the check for audible voices, the flag is
                // already set and the wait returns at once.
                m_audioWake.wait(lock, [this] { return m_audioWakeRequested || !m_running.load(); });
                m_audioWakeRequested = false;
            }
            if (!m_running.load())
                break;
            m_audioActive = true;
            wakeWorker(); // it drains the voices' reports often while the audio thread runs
            // Both clocks restart, or the time spent asleep would count as silence and as lag.
            lastAudible = deadline = Clock::now();
            continue;
        }
        // Only the first attempt is made on this thread. After a failure the worker retries, so a
        // slow connection does not hold up rendering.
        if (audible && !m_output && wantsDevice() && !m_deviceLost.load()) {
            if (Output* output = Output::open(m_rate, m_channels, m_bufferFrames))
                adoptOutput(output);
            else
                m_deviceLost = true; // the worker looks for a device from here
            deadline = Clock::now();
        }
        render(m_mix.data(), m_bufferFrames);
        if (m_output) {
            if (m_output->write(m_mix.data(), m_bufferFrames, m_channels))
                continue;
            // The device went away: keep time on the null output from here.
            dropOutput();
            m_deviceLost = true;
            deadline = Clock::now();
        }
        deadline += period;
        const auto after = Clock::now();
        // Small delays are made up by shorter sleeps. With a 10 ms period, falling more than 40 ms
        // behind moves the deadline to now instead.
        if (deadline < after - 4 * period)
            deadline = after; // after a stall, do not race to catch up
        std::this_thread::sleep_until(deadline);
    }
    dropOutput();
    m_audioActive = false;
}

// Runs on the worker thread with the callback mutex held. Without a callback the event is
// discarded.
void Engine::dispatch(const RawEvent& e, const std::string& message)
{
    std::lock_guard lock(m_callbackMutex);
    if (!m_callback)
        return;
    // The event and its text are heap allocated and not freed here: they pass to the callback and
    // stay valid after it returns.
    auto* event = new VaeEvent{e.type, e.source, e.voice, e.flag, e.time, nullptr};
    if (!message.empty()) {
        char* text = new char[message.size() + 1];
        std::memcpy(text, message.c_str(), message.size() + 1);
        event->message = text;
    }
    m_callback(event, m_callbackUser);
}

// The message is taken by value because callers pass the decoder's own error text, and the decoder
// is destroyed before the message is sent. Audio already decoded stays, so voices play it to its
// end.
void Engine::failSource(Source& source, std::string message)
{
    {
        std::lock_guard lock(source.inputMutex);
        source.pending.clear();
        source.pending.shrink_to_fit();
        source.pendingBytes = 0;
    }
    source.decoder.reset();
    source.failed = true;
    source.finishedDecoding = true;
    // Set after `failed` and with release, as voices treat the source as finished from here on.
    source.complete.store(true, std::memory_order_release);
    dispatch({VAE_EVENT_STREAM_ERROR, source.id, 0, 0, 0.0}, message);
}

// The cap was reached: no more audio will come, so voices play what is held
// to its end. The end of the data is still reported once it is marked.
void Engine::keepWhatIsHeld(Source& source)
{
    bool ended = false;
    {
        std::lock_guard lock(source.inputMutex);
        source.pending.clear();
        source.pending.shrink_to_fit();
        source.pendingBytes = 0;
        // If the data is not yet marked ended, decodeSource() sends the report on a later pass.
        ended = source.markedEnded;
    }
    source.decoder.reset();
    source.sniff.clear();
    source.sniff.shrink_to_fit();
    source.finishedDecoding = true;
    source.complete.store(true, std::memory_order_release);
    if (ended)
        reportLoaded(source);
}

void Engine::reportLoaded(Source& source)
{
    // Keeps decodeSource() from reporting a source held at its cap a second time.
    source.loadReported = true;
    const int rate = source.pcm.rate();
    dispatch({VAE_EVENT_FILE_LOADED, source.id, 0, 0,
              rate > 0 ? static_cast<double>(source.pcm.frames()) / rate : 0.0});
}

void Engine::stopDecoding(Source& source, std::string message)
{
    // A decoder also stops when its sink refuses more audio. With `full` set that is the normal
    // end at the cap, not an error.
    if (source.full.load())
        keepWhatIsHeld(source);
    else
        failSource(source, std::move(message));
}

// Hands bytes to the decoder, recognising the format first. False once the
// source takes no more audio (failed, full or disposed).
bool Engine::feedDecoder(Source& source, const std::uint8_t* data, std::size_t size)
{
    if (!source.decoder) {
        // Bytes are collected across calls until the format can be told, so the start of the
        // stream may arrive in pieces of any size.
        source.sniff.insert(source.sniff.end(), data, data + size);
        const auto format = detectFormat(source.sniff.data(), source.sniff.size());
        if (format == StreamFormat::needMore)
            return true;
        if (format == StreamFormat::unknown) {
            failSource(source, "unrecognised audio format");
            return false;
        }
        source.decoder = makeDecoder(format, source);
        // A decoder may already have failed while being constructed.
        if (!source.decoder->error().empty()) {
            failSource(source, source.decoder->error());
            return false;
        }
        std::vector<std::uint8_t> head;
        // The collected bytes move to a local that outlives the nested call. That call goes one
        // level deep only, as the decoder now exists.
        head.swap(source.sniff);
        return feedDecoder(source, head.data(), head.size());
    }
    // Fed in slices so a huge chunk cannot pile up decoded audio unchecked.
    constexpr std::size_t kSlice = 64 * 1024;
    constexpr std::uint64_t kMaxBytesWithoutAudio = 16u * 1024u * 1024u;
    // A chunk of 150000 bytes goes in as 65536, 65536 and 18928.
    for (std::size_t offset = 0; offset < size; offset += kSlice) {
        const std::size_t n = std::min(kSlice, size - offset);
        source.bytesSinceAudio += n;
        if (!source.decoder->feed(data + offset, n)) {
            stopDecoding(source, source.decoder->error());
            return false;
        }
        // Ends a stream that keeps delivering data but no audio, which would otherwise be fed
        // without limit.
        if (source.bytesSinceAudio > kMaxBytesWithoutAudio) {
            failSource(source, "no audio found in 16 MiB of stream data");
            return false;
        }
        // Checked after each slice, so a disposed source does not hold the worker for the rest of
        // a large chunk.
        if (source.disposed.load())
            return false;
    }
    return true;
}

// Runs on the worker for each source that is not disposed. It takes all pending bytes, decodes
// them, and closes the source once it is full or its data has ended.
void Engine::decodeSource(Source& source)
{
    if (source.finishedDecoding) {
        // A source held at its cap reports its end once its data is marked ended.
        if (source.full.load() && !source.failed.load() && !source.loadReported) {
            bool ended = false;
            {
                std::lock_guard lock(source.inputMutex);
                ended = source.markedEnded;
            }
            if (ended)
                reportLoaded(source);
        }
        return;
    }
    bool ended = false;
    bool full = false;
    std::vector<std::uint8_t>& bytes = source.taken;
    bytes.clear();
    {
        std::lock_guard lock(source.inputMutex);
        // Swapping keeps the lock short, so addData() does not wait for decoding, and lets the two
        // buffers reuse their memory. Both flags are read under the same lock, so they match the
        // bytes taken.
        bytes.swap(source.pending);
        ended = source.markedEnded;
        full = source.full.load(); // then every byte it took is among these
    }
    if (!bytes.empty()) {
        source.decodingBytes = bytes.size();
        const bool more = feedDecoder(source, bytes.data(), bytes.size());
        source.decodingBytes = 0;
        // The functions that finish a source have already zeroed pendingBytes, so the subtraction
        // below must be skipped or the count would drop below zero.
        if (source.finishedDecoding || source.disposed.load()) {
            // Swapping with an empty vector gives the memory back; clear() would keep it.
            std::vector<std::uint8_t>().swap(bytes);
            return;
        }
        source.pendingBytes.fetch_sub(bytes.size());
        bytes.clear();
        if (!more)
            return;
    }
    // Acted on only after the last accepted bytes were decoded, so none of them are lost.
    if (full) {
        keepWhatIsHeld(source);
        return;
    }
    if (!ended)
        return;
    // The data ended before a format was recognised. Collected bytes tell a stream that was too
    // short or unclear from an empty one.
    if (!source.decoder) {
        failSource(source, source.sniff.empty() ? "the stream ended without data" : "unrecognised audio format");
        return;
    }
    if (!source.decoder->finish()) {
        stopDecoding(source, source.decoder->error());
        return;
    }
    source.finishedDecoding = true;
    // Set after finish() has written the last frames. render() reads this flag before the frame
    // count, so a complete source shows all its audio.
    source.complete.store(true, std::memory_order_release);
    std::vector<std::uint8_t>().swap(source.taken);
    {
        std::lock_guard lock(source.inputMutex);
        std::vector<std::uint8_t>().swap(source.pending);
    }
    reportLoaded(source);
}

void Engine::workerLoop()
{
    auto lastDeviceTry = Clock::now();
    while (true) {
        {
            std::unique_lock lock(m_wakeMutex);
            // Voices report from the audio thread through the ring: drain it
            // often while that thread runs; otherwise sleep until woken.
            if (!m_wakeRequested && m_events.empty()) {
                // post() does not wake this thread, so it polls every 5 ms while the audio thread
                // may be reporting.
                if (m_audioActive.load())
                    m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_wakeRequested; });
                else
                    m_wake.wait(lock, [this] { return m_wakeRequested; });
            }
            m_wakeRequested = false;
        }
        // Read before the ring is drained, so the final pass still delivers what was posted before
        // shutdown began.
        const bool running = m_running.load();
        RawEvent e;
        while (m_events.pop(e))
            dispatch(e);
        if (!running)
            break;
        // Decoding works on a copy of the list, so API calls are not blocked on the source map
        // meanwhile. The shared pointers keep each source alive.
        std::vector<std::shared_ptr<Source>> sources;
        {
            std::lock_guard lock(m_sourcesMutex);
            for (auto it = m_sources.begin(); it != m_sources.end();) {
                // Voices hold raw pointers, so the source stays until the last one is released.
                // play() refuses disposed sources, so the count cannot rise again.
                if (it->second->disposed.load() && it->second->liveVoices.load() == 0) {
                    it = m_sources.erase(it);
                    continue;
                }
                sources.push_back(it->second);
                ++it;
            }
        }
        for (auto& source : sources)
            if (!source->disposed.load())
                decodeSource(*source);
        sources.clear();

        // Playing without a device: look for one now and then; the audio thread adopts it.
        if (wantsDevice() && m_audioActive.load() && m_deviceLost.load() && !m_deviceInUse.load()
            && m_pendingOutput.load() == nullptr && Clock::now() - lastDeviceTry > std::chrono::seconds(3)) {
            lastDeviceTry = Clock::now();
            if (Output* output = Output::open(m_rate, m_channels, m_bufferFrames)) {
                Output* expected = nullptr;
                // The slot takes the device only if it is empty, and ownership then passes to the
                // audio thread. Otherwise the device is still ours to delete.
                if (!m_pendingOutput.compare_exchange_strong(expected, output))
                    delete output;
            }
        }
    }
}

} // namespace vemora::audio
