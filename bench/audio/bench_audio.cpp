// Audio engine benchmarks. Run: build with -DVEMORA_BUILD_BENCH=ON (Release),
// then bench_audio [seconds-of-audio for the decode runs, default 60]
// [minutes of held preview for the memory run, default 5].
//
// 1. Held memory: a fresh process (bench_audio_feed) feeds a whole preview,
//    waits until the source is loaded and reports how much its resident memory
//    grew, per minute of audio held.
// 2. Decode speed as a user meets it: a fresh process (bench_audio_feed, which
//    links the engine only) feeds a whole file in 16 KiB chunks and waits until the engine reports the source
//    loaded; the whole process is timed, beside the reference command-line
//    decoder (opusdec, oggdec, flac, mpg123) writing the same file to
//    /dev/null, in the same run. A missing tool is reported and skipped.
//    The in-process figure (engine already running, memory warm) is shown too.
// 3. Time to first audio: the stream's pages arrive when their audio has
//    happened (real-time rate); the overhead is the time from the first byte
//    to the first non-silent rendered sample, minus the 0.5 s the engine
//    waits for.
// 4. Render cost: CPU time of the mixer per second of mixed audio, one and
//    eight voices.
//
// The reference tools come from Debian's opus-tools, vorbis-tools, flac and
// mpg123 packages; they are needed by this benchmark only.

#include "audio_fixtures.h"
#include "decoders.h"
#include "platform/audio_engine_api.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace vemora::test::audio;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct Loaded {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint32_t source = 0;
    bool done = false;
    bool failed = false;
};
Loaded g_loaded;

void onEvent(VaeEvent* event, void*)
{
    if (event->type == VAE_EVENT_FILE_LOADED || event->type == VAE_EVENT_STREAM_ERROR) {
        std::lock_guard lock(g_loaded.mutex);
        if (event->source == g_loaded.source) {
            g_loaded.done = true;
            g_loaded.failed = event->type == VAE_EVENT_STREAM_ERROR;
        }
        g_loaded.cv.notify_all();
    }
    vae_free_event(event);
}

std::uint32_t newSource()
{
    VaeStreamParams params{209715200, 0.5, 24000, 1};
    std::uint32_t source = 0;
    if (vae_stream_create(&params, &source) != VAE_OK) {
        std::fprintf(stderr, "cannot create a stream\n");
        std::exit(1);
    }
    std::lock_guard lock(g_loaded.mutex);
    g_loaded.source = source;
    g_loaded.done = false;
    g_loaded.failed = false;
    return source;
}

bool waitLoaded()
{
    std::unique_lock lock(g_loaded.mutex);
    g_loaded.cv.wait_for(lock, std::chrono::seconds(120), [] { return g_loaded.done; });
    return g_loaded.done && !g_loaded.failed;
}

// Feeds `bytes` in 16 KiB chunks and waits until the source is loaded; the
// seconds taken, or -1 on a stream error. The source is kept.
double feedWhole(std::uint32_t source, const Bytes& bytes)
{
    const auto start = Clock::now();
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16384)
        vae_stream_add_data(source, bytes.data() + offset, std::min<std::size_t>(16384, bytes.size() - offset));
    vae_stream_mark_ended(source);
    const bool ok = waitLoaded();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok ? seconds : -1;
}

double engineDecodeSeconds(const Bytes& bytes)
{
    const auto source = newSource();
    const double seconds = feedWhole(source, bytes);
    vae_dispose_source(source);
    return seconds;
}

struct Timing {
    double wall = -1; // seconds
    double cpu = -1;  // user + system seconds of the process (and the shell starting it)
};

double childCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Timing timeCommand(const std::string& command)
{
    const double cpuBefore = childCpuSeconds();
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    Timing t;
    if (rc != 0)
        return t;
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpu = childCpuSeconds() - cpuBefore;
    return t;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The feeding program sits beside this one; BENCH_AUDIO_FEEDER names another
// build of it (to set an older engine beside this one).
std::string feederPath()
{
    if (const char* other = std::getenv("BENCH_AUDIO_FEEDER"))
        return other;
    return (fs::read_symlink("/proc/self/exe").parent_path() / "bench_audio_feed").string();
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

struct Format {
    const char* name;
    const char* extension;
    std::function<Bytes(const Tone&)> encode;
    const char* tool;
    const char* command; // %s = file
};

std::vector<Format> formats(bool speech)
{
    return {
        {"Ogg Opus", "opus", [speech](const Tone& t) { return encodeOggOpus(t, speech ? 32000 : 64000); }, "opusdec",
         "opusdec --quiet '%s' - > /dev/null"},
        {"Ogg Vorbis", "ogg", [](const Tone& t) { return encodeOggVorbis(t, 0.4f); }, "oggdec",
         "oggdec --quiet -o - '%s' > /dev/null"},
        {"Ogg FLAC", "oga", [](const Tone& t) { return encodeOggFlac(t); }, "flac",
         "flac --silent --ogg -d -c '%s' 2>/dev/null > /dev/null"},
        {"MP3", "mp3", [speech](const Tone& t) { return encodeMp3(t, speech ? 64 : 128); }, "mpg123",
         "mpg123 -q -s '%s' > /dev/null"},
    };
}

void writeFile(const fs::path& file, const Bytes& bytes)
{
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

struct Layout {
    const char* name;
    int rate;
    int channels;
    bool speech;
};

const Layout kLayouts[] = {{"24 kHz mono (speech preview)", 24000, 1, true},
                           {"48 kHz stereo", 48000, 2, false}};

void benchMemory(double minutes, const fs::path& dir)
{
    std::printf("\n== Held preview: resident memory per minute of audio (fresh process, %.0f min of Ogg Opus)\n",
                minutes);
    for (const auto& layout : kLayouts) {
        const Tone tone{layout.rate, layout.channels, minutes * 60, 440.0, 0.3f, 0.1f};
        const fs::path file = dir / "hold.opus";
        writeFile(file, encodeOggOpus(tone, layout.speech ? 32000 : 64000));
        const std::string command = quoted(feederPath()) + " --hold " + quoted(file.string());
        FILE* pipe = ::popen(command.c_str(), "r");
        unsigned long long grown = 0;
        double held = 0;
        const bool ok = pipe && std::fscanf(pipe, "%llu %lf", &grown, &held) == 2;
        if (pipe)
            ::pclose(pipe);
        if (!ok || held <= 0) {
            std::printf("%-32s failed (the source did not load)\n", layout.name);
            continue;
        }
        std::printf("%-32s %7.2f MB per minute (%.0f s held, %.1f MB in all)\n", layout.name,
                    static_cast<double>(grown) / 1e6 / (held / 60.0), held, static_cast<double>(grown) / 1e6);
    }
}

void benchDecode(double seconds, const fs::path& dir)
{
    constexpr int kRuns = 7;
    std::printf("\n== Decode speed, %.0f s of tone with noise, as multiples of real time (median of %d)\n", seconds,
                kRuns);
    std::printf("   process: a fresh engine process feeds the file in 16 KiB chunks and waits until it is loaded,\n"
                "            timed whole (wall clock, and CPU time in ms), beside the reference tool writing\n"
                "            to /dev/null; the two take turns on the same file in the same run\n"
                "   warm:    the same inside one running process, engine started and memory already warm\n");
    std::printf("%-42s %8s %8s %8s %8s %7s  %s\n", "file", "process", "tool", "cpu ms", "tool ms", "warm",
                "tool");
    for (const auto& layout : kLayouts) {
        const Tone tone{layout.rate, layout.channels, seconds, 440.0, 0.3f, layout.speech ? 0.1f : 0.2f};
        for (const auto& f : formats(layout.speech)) {
            const Bytes bytes = f.encode(tone);
            const fs::path file = dir / (std::string("bench.") + f.extension);
            writeFile(file, bytes);
            const bool tool = haveTool(f.tool);
            char command[1024];
            std::snprintf(command, sizeof command, f.command, file.c_str());
            std::vector<double> ourWall, ourCpu, toolWall, toolCpu, warm;
            bool failed = false;
            for (int i = 0; i < kRuns; ++i) {
                const Timing ours = timeCommand(quoted(feederPath()) + " " + quoted(file.string()));
                failed = failed || ours.wall < 0;
                ourWall.push_back(ours.wall);
                ourCpu.push_back(ours.cpu);
                if (tool) {
                    const Timing theirs = timeCommand(command);
                    toolWall.push_back(theirs.wall);
                    toolCpu.push_back(theirs.cpu);
                }
                warm.push_back(engineDecodeSeconds(bytes));
            }
            const std::string name = std::string(f.name) + ", " + layout.name;
            char toolX[16] = "missing", toolMs[16] = "-";
            if (tool && median(toolWall) > 0) {
                std::snprintf(toolX, sizeof toolX, "%.0fx", seconds / median(toolWall));
                std::snprintf(toolMs, sizeof toolMs, "%.0f", median(toolCpu) * 1000);
            }
            if (failed) {
                std::printf("%-42s the engine failed to load the file\n", name.c_str());
                continue;
            }
            std::printf("%-42s %7.0fx %8s %8.0f %8s %6.0fx  %s\n", name.c_str(), seconds / median(ourWall), toolX,
                        median(ourCpu) * 1000, toolMs, seconds / median(warm), f.tool);
        }
    }
    for (const auto& f : formats(true))
        if (!haveTool(f.tool))
            std::printf("(%s is not installed: its columns say \"missing\"; Debian packages opus-tools,\n"
                        " vorbis-tools, flac and mpg123 hold the reference tools)\n",
                        f.tool);
}

// Splits an Ogg stream into pages with the play time at which each is complete.
struct Piece {
    Bytes bytes;
    double at = 0; // seconds of audio covered once this piece has arrived
};

std::vector<Piece> oggPieces(const Bytes& ogg, double granuleRate, double granuleOffset)
{
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    char* buffer = ogg_sync_buffer(&oy, static_cast<long>(ogg.size()));
    std::memcpy(buffer, ogg.data(), ogg.size());
    ogg_sync_wrote(&oy, static_cast<long>(ogg.size()));
    std::vector<Piece> pieces;
    ogg_page page;
    double last = 0;
    while (ogg_sync_pageout(&oy, &page) == 1) {
        Piece piece;
        piece.bytes.assign(page.header, page.header + page.header_len);
        piece.bytes.insert(piece.bytes.end(), page.body, page.body + page.body_len);
        const auto granule = ogg_page_granulepos(&page);
        if (granule > 0)
            last = std::max(0.0, (static_cast<double>(granule) - granuleOffset) / granuleRate);
        piece.at = last;
        pieces.push_back(std::move(piece));
    }
    ogg_sync_clear(&oy);
    return pieces;
}

std::vector<Piece> linearPieces(const Bytes& bytes, double seconds, double step)
{
    std::vector<Piece> pieces;
    std::size_t sent = 0;
    for (double t = step; sent < bytes.size(); t += step) {
        const auto upTo = std::min(bytes.size(), static_cast<std::size_t>(static_cast<double>(bytes.size()) * t / seconds));
        pieces.push_back({Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.begin() + static_cast<std::ptrdiff_t>(upTo)), t});
        sent = upTo;
    }
    return pieces;
}

// The arrival time of the piece after which 0.5 s of audio can be decoded:
// found by decoding the pieces one by one outside the engine.
double enablingArrival(const std::vector<Piece>& pieces)
{
    struct Counter : vemora::audio::PcmSink {
        int rate = 0;
        std::size_t frames = 0;
        bool setFormat(int r, int) override
        {
            rate = r;
            return true;
        }
        bool write(const std::int16_t*, std::size_t n) override
        {
            frames += n;
            return true;
        }
    } counter;
    std::unique_ptr<vemora::audio::Decoder> decoder;
    Bytes head;
    for (const auto& piece : pieces) {
        if (!decoder) {
            head.insert(head.end(), piece.bytes.begin(), piece.bytes.end());
            const auto format = vemora::audio::detectFormat(head.data(), head.size());
            if (format == vemora::audio::StreamFormat::needMore)
                continue;
            decoder = vemora::audio::makeDecoder(format, counter);
            decoder->feed(head.data(), head.size());
        } else {
            decoder->feed(piece.bytes.data(), piece.bytes.size());
        }
        if (counter.rate > 0 && static_cast<double>(counter.frames) >= 0.5 * counter.rate)
            return piece.at;
    }
    return 0.5;
}

// Returns {from the first byte minus 0.5 s, from the arrival of the piece that
// completes 0.5 s of audio} in milliseconds.
std::pair<double, double> firstAudioOverheadMs(const std::vector<Piece>& pieces)
{
    const double enabling = enablingArrival(pieces);
    const auto source = newSource();
    std::uint32_t voice = 0;
    vae_play(source, 0, &voice);
    std::atomic<bool> heard{false};
    Clock::time_point heardAt;
    const auto start = Clock::now();
    std::thread renderer([&] {
        float block[48 * 2];
        auto next = Clock::now();
        while (!heard.load() && Clock::now() - start < std::chrono::seconds(5)) {
            vae_render(block, 48); // 1 ms periods, so the period adds at most 1 ms
            for (float s : block)
                if (s != 0.0f) {
                    heardAt = Clock::now();
                    heard = true;
                    break;
                }
            next += std::chrono::microseconds(1000);
            std::this_thread::sleep_until(next);
        }
    });
    for (const auto& piece : pieces) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(piece.at)));
        vae_stream_add_data(source, piece.bytes.data(), piece.bytes.size());
        if (heard.load())
            break;
    }
    renderer.join();
    vae_dispose_source(source);
    if (!heard.load())
        return {-1, -1};
    const double heardMs = std::chrono::duration<double, std::milli>(heardAt - start).count();
    return {heardMs - 500.0, heardMs - enabling * 1000.0};
}

void benchFirstAudio()
{
    std::printf("\n== Time to first audio (overhead over the 0.5 s buffer, median of 5; stream at real-time rate)\n");
    const Tone tone{24000, 1, 3.0, 440.0, 0.3f, 0.1f};
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    };
    const Bytes opus = encodeOggOpus(tone, 32000);
    const int preSkip = opus[38] | (opus[39] << 8);
    std::vector<Case> cases = {
        {"Ogg Opus 32 kb/s, 24 kHz mono (100 ms pages)", oggPieces(opus, 48000, preSkip)},
        {"Ogg Vorbis, 24 kHz mono", oggPieces(encodeOggVorbis(tone), 24000, 0)},
        {"Ogg FLAC, 24 kHz mono", oggPieces(encodeOggFlac(tone), 24000, 0)},
        {"MP3 64 kb/s, 24 kHz mono (20 ms steps)", linearPieces(encodeMp3(tone, 64), 3.0, 0.02)},
    };
    std::printf("%-48s %14s %22s\n", "stream", "minus 0.5 s", "after enabling bytes");
    for (const auto& c : cases) {
        std::vector<double> total, engine;
        for (int i = 0; i < 5; ++i) {
            const auto [t, e] = firstAudioOverheadMs(c.pieces);
            total.push_back(t);
            engine.push_back(e);
        }
        std::sort(total.begin(), total.end());
        std::sort(engine.begin(), engine.end());
        std::printf("%-48s %11.1f ms %11.1f ms (max %.1f)\n", c.name, total[2], engine[2], engine[4]);
    }
    std::printf("(Pieces arrive when their audio's time has passed: Ogg whole pages, MP3 linearly in 20 ms\n"
                " steps. The first column includes the wait for the page or frame that completes 0.5 s;\n"
                " the second is the engine's own share: wake-up, decoding and the 1 ms render period.)\n");
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void benchRender(double seconds)
{
    std::printf("\n== Render cost (mixer CPU per second of 48 kHz stereo output, %.0f s rendered in 2048-frame periods)\n",
                seconds);
    struct Case {
        const char* name;
        Tone tone;
    };
    for (const auto& c : {Case{"24 kHz mono source (resampled)", Tone{24000, 1, 10.0, 440.0, 0.05f, 0.01f}},
                          Case{"48 kHz stereo source", Tone{48000, 2, 10.0, 440.0, 0.05f, 0.01f}}}) {
        const auto source = newSource();
        const Bytes bytes = encodeOggOpus(c.tone, 64000);
        vae_stream_add_data(source, bytes.data(), bytes.size());
        vae_stream_mark_ended(source);
        waitLoaded();
        for (int voices : {1, 8}) {
            std::vector<std::uint32_t> handles(static_cast<std::size_t>(voices));
            for (auto& h : handles)
                vae_play(source, 0, &h);
            std::vector<float> block(2048 * 2);
            const int periods = static_cast<int>(seconds * 48000 / 2048);
            const double before = threadCpuSeconds();
            for (int i = 0; i < periods; ++i) {
                if (i % 200 == 0) // keep the voices inside the 10 s source
                    for (auto h : handles)
                        vae_seek(h, 0.0);
                vae_render(block.data(), 2048);
            }
            const double cpu = threadCpuSeconds() - before;
            const double audio = periods * 2048.0 / 48000.0;
            std::printf("%-34s %d voice%s: %8.3f ms CPU per s of audio (%.3f%% of one core)\n", c.name, voices,
                        voices == 1 ? " " : "s", cpu / audio * 1000.0, cpu / audio * 100.0);
            for (auto h : handles)
                vae_stop(h);
            vae_render(block.data(), 2048);
        }
        vae_dispose_source(source);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const double minutes = argc > 2 ? std::atof(argv[2]) : 5.0;
    const fs::path dir = fs::temp_directory_path() / ("vemora-bench-audio-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Before this process starts its own engine, so the children run alone.
    benchMemory(minutes, dir);
    vae_set_event_callback(&onEvent, nullptr);
    if (vae_init(48000, 2, 2048, VAE_INIT_MANUAL_RENDER) != VAE_OK) {
        std::fprintf(stderr, "engine init failed\n");
        return 1;
    }
    benchDecode(seconds, dir);
    benchFirstAudio();
    benchRender(seconds);
    fs::remove_all(dir);
    vae_deinit();
    return 0;
}
