/*
 * An EngineEvents object registers itself as the engine's callback for as long as it lives and
 * copies what arrives into a list. The worker thread appends while the test thread reads, so both
 * go through one mutex, and a condition variable wakes a waiting test. waitUntil covers states
 * that raise no event.
 */
#pragma once

// Collects the engine's events (delivered on its worker thread) for tests.

#include "platform/audio_engine_api.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemora::test::audio {

struct EngineEvent {
    int type = 0;
    std::uint32_t source = 0;
    std::uint32_t voice = 0;
    int flag = 0;
    double time = 0.0;
    std::string message;
};

class EngineEvents {
public:
    EngineEvents() { vae_set_event_callback(&EngineEvents::receive, this); }
    ~EngineEvents() { vae_set_event_callback(nullptr, nullptr); }

    std::vector<EngineEvent> all()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // A source of 0 and a negative flag match anything: count(3, 0, 1) counts type 3 events with
    // flag 1 from every source.
    int count(int type, std::uint32_t source = 0, int flag = -1)
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& e : m_events)
            if (e.type == type && (source == 0 || e.source == source) && (flag < 0 || e.flag == flag))
                ++n;
        return n;
    }
    // Waits until an event matches; returns it (type 0 on time-out).
    EngineEvent waitFor(int type, std::uint32_t source = 0, int flag = -1, int timeoutMs = 5000)
    {
        std::unique_lock lock(m_mutex);
        EngineEvent found;
        // The search starts at the oldest stored event, so one that came before the call matches
        // at once; call clear() first to wait for a fresh one. Waiting releases the lock, which
        // lets receive() append.
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& e : m_events)
                if (e.type == type && (source == 0 || e.source == source) && (flag < 0 || e.flag == flag)) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    static void receive(VaeEvent* event, void* user)
    {
        auto* self = static_cast<EngineEvents*>(user);
        {
            std::lock_guard lock(self->m_mutex);
            // The text is copied because the event is freed below; a null message becomes an empty
            // string, since std::string cannot be built from null.
            self->m_events.push_back({event->type, event->source, event->voice, event->flag, event->time,
                                      event->message ? event->message : ""});
        }
        vae_free_event(event);
        self->m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<EngineEvent> m_events;
};

// Polls `condition` until it holds or `timeoutMs` passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tested before the deadline, so the condition runs at least once even with a timeout of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The poll interval of this wait: the engine signals none of the states polled here.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace vemora::test::audio
