// Frame building and stream parsing of the device link: throughput and heap
// allocations per frame on a 100 MB stream of mixed frames fed in random chunks.
#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {
// Shared by the replacement allocators below. It needs no run-time initialisation, so allocations
// made before main are counted correctly too.
std::atomic<long long> g_allocations{0};
}

void* operator new(std::size_t size)
{
    // Relaxed order is enough: only the total matters, and it orders no other memory access.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes asks for one, because malloc(0) may return null, which would be
    // taken for failure here and throw.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Qt's containers allocate through malloc, not operator new: count those too.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // Goes to glibc's own entry point; calling malloc here would recurse without end.
    return __libc_malloc(size);
}
extern "C" void* realloc(void* p, std::size_t size)
{
    // Counted as one allocation even when the block grows in place.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

using namespace vemora::rcsp;

int main(int argc, char** argv)
{
    // The argument is in units of 1024 * 1024 bytes: the default 100 gives 104,857,600.
    const qint64 target = (argc > 1 ? std::atoll(argv[1]) : 100) * 1024 * 1024;
    // The fixed seed repeats the same plans and chunk sizes on each run of a build, so that runs
    // can be compared.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> payloadSize(0, 512);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> chunkSize(1, 512);

    // All payloads are views into the start of this pool, so it must stay at least as long as the
    // largest payload size, 512.
    QByteArray payloadPool(600, Qt::Uninitialized);
    for (auto& b : payloadPool)
        b = char(rng());

    // Decide the frames up front so that the timed loop measures the codec only.
    struct FramePlan {
        int opCode;
        int size;
        int kind;
    };
    std::vector<FramePlan> plans;
    qint64 planned = 0;
    while (planned < target) {
        // Braces evaluate left to right, which fixes the order of the three random draws.
        const FramePlan s{int(rng() & 0xFF), payloadSize(rng), kind(rng)};
        plans.push_back(s);
        // An empty payload still adds 9, so the loop always moves towards the target.
        planned += s.size + 9;
    }

    RcspFrameCodec codec(1024);
    QByteArray stream;
    stream.reserve(planned + 1024);

    // Kind 0 is a response, kind 1 asks for no response, kind 2 is a plain request that wants one,
    // and kind 3 ignores the planned opCode and sends 0x01 with a two-byte head. For size 300 the
    // second head byte is 300 & 0xFF = 44.
    const auto build = [&](const FramePlan& s) {
        RcspFrameOptions options;
        options.isResponse = s.kind == 0;
        options.needResponse = s.kind != 1;
        if (s.kind == 3) {
            // An upload data packet: marker bytes and file bytes.
            const char head[2] = {char(0x1D), char(s.size & 0xFF)};
            return codec.buildFrame(0x01, QByteArrayView(head, 2), QByteArrayView(payloadPool.constData(), s.size),
                                    options);
        }
        return codec.buildFrame(s.opCode, QByteArrayView(payloadPool.constData(), s.size), options);
    };

    // Building (each frame built and dropped, as an upload hands it to the queue).
    long long allocBefore = g_allocations.load();
    QElapsedTimer timer;
    timer.start();
    qint64 built = 0;
    for (const FramePlan& s : plans)
        built += build(s).size();
    const qint64 buildNs = timer.nsecsElapsed();
    // Read before the stream is joined, so that the second round of building stays out of the
    // figure.
    const long long buildAllocs = g_allocations.load() - allocBefore;

    codec.resetOpCodeSn();
    for (const FramePlan& s : plans)
        stream.append(build(s));

    // Chunk boundaries, decided before timing.
    std::vector<int> chunks;
    for (qint64 at = 0; at < stream.size();) {
        // The last chunk is cut to what is left: with 100 bytes remaining and 300 drawn, n is 100.
        const int n = int(std::min<qint64>(chunkSize(rng), stream.size() - at));
        chunks.push_back(n);
        at += n;
    }

    // Parsing.
    long long frames = 0;
    qint64 payloadBytes = 0;
    // Taken after the chunk list is complete, so its growth is not charged to the parser.
    allocBefore = g_allocations.load();
    timer.restart();
    qint64 at = 0;
    for (int n : chunks) {
        // Chunks ignore frame boundaries, so a frame may begin in one call and end in a later one;
        // the same codec object must therefore see all chunks in order.
        codec.parseData(QByteArrayView(stream.constData() + at, n), [&](RcspFrame&& f) {
            ++frames;
            payloadBytes += f.data.size();
        });
        at += n;
    }
    const qint64 parseNs = timer.nsecsElapsed();
    const long long parseAllocs = g_allocations.load() - allocBefore;

    const double mb = double(stream.size()) / (1024.0 * 1024.0);
    std::printf("stream: %.1f MB, %zu frames, %zu chunks of 1..512 bytes\n", mb, plans.size(), chunks.size());
    std::printf("build: %.0f MB/s, %.2f allocations per frame\n", (double(built) / (1024.0 * 1024.0)) / (buildNs / 1e9),
                double(buildAllocs) / double(plans.size()));
    std::printf("parse: %.0f MB/s, %.2f allocations per frame, %lld frames found (%s)\n", mb / (parseNs / 1e9),
                double(parseAllocs) / double(frames), frames, frames == (long long)plans.size() ? "all" : "MISSING");
    // A differing frame count makes the run fail, so a script can rely on the exit code. Only the
    // count is compared, not the contents.
    return frames == (long long)plans.size() ? 0 : 1;
}
