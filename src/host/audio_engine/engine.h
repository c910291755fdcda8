#pragma once

#include "decoders.h"
#include "platform/audio_engine_api.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemora::audio {

class Output;

// Decoded audio of one source, kept whole for replay and seek: 16-bit samples
// at the source's own rate, one or two channels, turned into float as they
// play. The worker thread appends; the audio thread reads up to `frames`
// without locking: the block table never moves and a block never changes once
// its frames are published.
class PcmStore {
public:
    // Large blocks come straight from the system as they are needed, so pages
    // not yet written hold no memory and freed input leaves no holes between them.
    static constexpr std::int64_t kBlockFrames = 131072;
    static constexpr std::uint64_t kSampleBytes = sizeof(std::int16_t);

    // Sets the stored format (1 or 2 channels) and sizes the block table for `capBytes`.
    void configure(int rate, int channels, std::uint64_t capBytes);
    // Appends frames already in the stored channel layout. False when no block can be had.
    bool append(const std::int16_t* interleaved, std::int64_t frames);
    // Contiguous room for `frames` frames after the published ones, inside
    // one block (null when the current block has less room or no block can be
    // had); publish() makes frames written there visible.
    std::int16_t* reserve(std::int64_t frames);
    void publish(std::int64_t frames);
    ~PcmStore();

    int rate() const { return m_rate.load(std::memory_order_acquire); }
    int channels() const { return m_channels; }
    std::uint64_t frameBytes() const { return static_cast<std::uint64_t>(m_channels) * kSampleBytes; }
    std::int64_t frames() const { return m_frames.load(std::memory_order_acquire); }
    std::uint64_t bytes() const { return m_bytes.load(std::memory_order_relaxed); }
    // Sample `channel` of `frame` (frame < frames()), full scale 1.0.
    float sample(std::int64_t frame, int channel) const
    {
        return static_cast<float>(
                   m_blocks[static_cast<std::size_t>(frame / kBlockFrames)]
                           [static_cast<std::size_t>(frame % kBlockFrames) * static_cast<std::size_t>(m_channels)
                            + static_cast<std::size_t>(channel)])
               * (1.0f / 32768.0f);
    }

private:
    std::atomic<int> m_rate{0};
    int m_channels = 0;
    std::atomic<std::int64_t> m_frames{0};
    std::atomic<std::uint64_t> m_bytes{0};
    std::vector<std::int16_t*> m_blocks; // sized once in configure(), never resized after
};

struct Source final : PcmSink {
    std::uint32_t id = 0;
    VaeStreamParams params{};

    // Fed by the API, taken by the worker: the bytes as they came, in one
    // buffer that the worker swaps with `taken` and hands back emptied, so
    // that both keep their memory while data flows.
    std::mutex inputMutex;
    std::vector<std::uint8_t> pending;
    std::atomic<std::uint64_t> pendingBytes{0};
    bool markedEnded = false; // under inputMutex
    // The cap was reached: the source takes no more bytes and keeps what it
    // holds (set under inputMutex).
    std::atomic<bool> full{false};
    std::atomic<bool> disposed{false};

    // Worker only.
    std::vector<std::uint8_t> taken;
    std::unique_ptr<Decoder> decoder;
    std::vector<std::uint8_t> sniff;
    bool finishedDecoding = false;
    bool loadReported = false;
    std::uint64_t bytesSinceAudio = 0;
    std::vector<std::int16_t> downmix;
    int inputChannels = 0;
    // The bytes being decoded now: still counted as held against new input
    // until they are decoded, but not against the audio they decode to.
    std::uint64_t decodingBytes = 0;

    // Read by the audio thread.
    PcmStore pcm;
    std::atomic<bool> complete{false}; // no more frames will come
    std::atomic<bool> failed{false};
    std::atomic<int> liveVoices{0};

    bool setFormat(int sampleRate, int channels) override;
    bool write(const std::int16_t* interleaved, std::size_t frames) override;
    std::int16_t* reserve(std::size_t frames) override;
    bool commit(std::size_t frames) override;
    // Frames that still fit under the cap, beside the input still to decode.
    std::size_t room(std::size_t frames) const;
    std::uint64_t heldBytes() const { return pcm.bytes() + pendingBytes.load(std::memory_order_relaxed); }
};

// One playing instance of a source. The API claims a free slot and fills it;
// the audio thread owns the play state; requests travel through atomics.
struct Voice {
    enum State : int { free = 0, claimed = 1, active = 2 };
    std::atomic<int> state{free};
    std::atomic<std::uint32_t> handle{0};
    std::atomic<Source*> source{nullptr};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> seekRequested{false};
    std::atomic<double> seekTarget{0.0};
    std::atomic<double> positionSeconds{0.0};
    // Audio thread only.
    double frame = 0.0;
    bool buffering = false;
    bool started = false;
};

struct RawEvent {
    int type = 0;
    std::uint32_t source = 0;
    std::uint32_t voice = 0;
    int flag = 0;
    double time = 0.0;
};

// Single-producer single-consumer ring: the audio thread posts, the worker drains.
template<std::size_t N>
class EventRing {
public:
    bool push(const RawEvent& e)
    {
        const auto head = m_head.load(std::memory_order_relaxed);
        const auto next = (head + 1) % N;
        if (next == m_tail.load(std::memory_order_acquire))
            return false;
        m_items[head] = e;
        m_head.store(next, std::memory_order_release);
        return true;
    }
    bool empty() const { return m_tail.load(std::memory_order_acquire) == m_head.load(std::memory_order_acquire); }
    bool pop(RawEvent& e)
    {
        const auto tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire))
            return false;
        e = m_items[tail];
        m_tail.store((tail + 1) % N, std::memory_order_release);
        return true;
    }

private:
    std::array<RawEvent, N> m_items{};
    std::atomic<std::size_t> m_head{0};
    std::atomic<std::size_t> m_tail{0};
};

// The engine holds no output device while nothing plays: its audio thread
// opens the device when a voice starts, keeps it through short pauses, releases
// it after kDeviceIdleRelease without an audible voice and then sleeps until a
// voice needs it again. The worker sleeps on its condition except while the
// audio thread runs.
class Engine {
public:
    static constexpr int kMaxVoices = 64;
    static constexpr std::chrono::milliseconds kDeviceIdleRelease{2000};

    static Engine& instance();
    // At process exit: stops the threads if the engine still runs.
    ~Engine();

    int init(int sampleRate, int channels, int bufferFrames, int flags);
    void deinit();
    bool initialized() const { return m_initialized.load(); }
    bool deviceInUse() const { return m_deviceInUse.load(); }
    void setCallback(VaeEventCallback callback, void* user);

    int createStream(const VaeStreamParams& params, std::uint32_t* out);
    int addData(std::uint32_t source, const void* data, std::size_t size);
    int markEnded(std::uint32_t source);
    int length(std::uint32_t source, double* seconds);
    int voiceCount(std::uint32_t source, int* count);
    int disposeSource(std::uint32_t source);

    int play(std::uint32_t source, bool paused, std::uint32_t* out);
    int setPause(std::uint32_t voice, bool paused);
    int seek(std::uint32_t voice, double seconds);
    int position(std::uint32_t voice, double* seconds);
    int stop(std::uint32_t voice);
    bool validVoice(std::uint32_t voice) const;

    // Mixes the next `frames` frames into `out` (interleaved, output channels).
    // Runs on the audio thread: no allocation, no locks.
    void render(float* out, int frames);
    int renderManual(float* out, int frames);

    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }

private:
    Engine() = default;
    std::shared_ptr<Source> find(std::uint32_t id);
    Voice* voiceFor(std::uint32_t handle);
    const Voice* voiceFor(std::uint32_t handle) const;
    void post(const RawEvent& e);
    void wakeWorker();
    void wakeAudio();
    bool anyAudibleVoice() const;
    bool wantsDevice() const { return (m_flags & (VAE_INIT_NULL_OUTPUT | VAE_INIT_MANUAL_RENDER)) == 0; }
    void adoptOutput(Output* output);
    void dropOutput();
    void dispatch(const RawEvent& e, const std::string& message = {});
    void workerLoop();
    void outputLoop();
    void decodeSource(Source& source);
    bool feedDecoder(Source& source, const std::uint8_t* data, std::size_t size);
    void stopDecoding(Source& source, std::string message);
    void failSource(Source& source, std::string message);
    void keepWhatIsHeld(Source& source);
    void reportLoaded(Source& source);
    void releaseVoice(Voice& voice, bool ended);

    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_running{false};
    int m_rate = 48000;
    int m_channels = 2;
    int m_bufferFrames = 2048;
    int m_flags = 0;

    std::mutex m_lifecycleMutex;
    std::mutex m_sourcesMutex;
    std::map<std::uint32_t, std::shared_ptr<Source>> m_sources;
    std::uint32_t m_nextSource = 1;

    std::array<Voice, kMaxVoices> m_voices;
    std::atomic<std::uint32_t> m_generation{1};

    EventRing<4096> m_events;
    std::mutex m_callbackMutex;
    VaeEventCallback m_callback = nullptr;
    void* m_callbackUser = nullptr;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_wakeRequested = false;
    std::thread m_worker;
    std::thread m_audio;
    // The audio thread sleeps here while no voice is audible and no device is held.
    std::mutex m_audioWakeMutex;
    std::condition_variable m_audioWake;
    bool m_audioWakeRequested = false;
    std::atomic<bool> m_audioActive{false};

    std::vector<float> m_mix; // the audio thread's mix buffer, sized at init
    std::unique_ptr<Output> m_output;
    std::atomic<Output*> m_pendingOutput{nullptr};
    std::atomic<bool> m_deviceInUse{false};
    std::atomic<bool> m_deviceLost{false};
};

} // namespace vemora::audio
