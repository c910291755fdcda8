// The engine as a user meets it, for bench_audio: a fresh process that starts
// the engine, feeds a whole file in 16 KiB chunks as they would arrive, and
// waits until the engine reports the source loaded. It links the engine only.
//
//   bench_audio_feed FILE         exit 0 once loaded
//   bench_audio_feed --hold FILE  also print "<resident growth in bytes> <seconds held>"

#include "platform/audio_engine_api.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_done = false;
bool g_failed = false;

void onEvent(VaeEvent* event, void*)
{
    if (event->type == VAE_EVENT_FILE_LOADED || event->type == VAE_EVENT_STREAM_ERROR) {
        std::lock_guard lock(g_mutex);
        g_done = true;
        g_failed = event->type == VAE_EVENT_STREAM_ERROR;
        g_cv.notify_all();
    }
    vae_free_event(event);
}

unsigned long long residentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    if (statm) {
        if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

} // namespace

int main(int argc, char** argv)
{
    const bool hold = argc == 3 && std::strcmp(argv[1], "--hold") == 0;
    if (argc != (hold ? 3 : 2))
        return 2;
    const int fd = ::open(argv[argc - 1], O_RDONLY);
    if (fd < 0)
        return 2;
    vae_set_event_callback(&onEvent, nullptr);
    if (vae_init(48000, 2, 2048, VAE_INIT_NULL_OUTPUT) != VAE_OK)
        return 1;
    const unsigned long long before = residentBytes();
    const VaeStreamParams params{209715200, 0.5, 24000, 1};
    std::uint32_t source = 0;
    if (vae_stream_create(&params, &source) != VAE_OK)
        return 1;
    static unsigned char chunk[16384];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        if (vae_stream_add_data(source, chunk, static_cast<std::size_t>(n)) != VAE_OK)
            return 1;
    ::close(fd);
    vae_stream_mark_ended(source);
    {
        std::unique_lock lock(g_mutex);
        g_cv.wait(lock, [] { return g_done; });
        if (g_failed)
            return 1;
    }
    if (hold) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the worker settle
        double length = 0;
        vae_source_length(source, &length);
        std::printf("%llu %.3f\n", residentBytes() - before, length);
        std::fflush(stdout);
    }
    std::_Exit(0); // a player's process would go on running: no teardown in the timing
}
