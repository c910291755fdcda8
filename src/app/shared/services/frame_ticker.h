#pragma once

#include "shared/providers/container.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

namespace vemora {

// Runs callbacks before the next drawn frame: a ~16 ms timer that runs only
// while a callback is registered. Each callback runs once; one that wants the
// following frame registers again. Tests turn the timer off and tick by hand.
class FrameTicker : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void()>;
    static constexpr int kFrameIntervalMs = 16;

    explicit FrameTicker(QObject* parent = nullptr);

    // Registers `callback` for the next frame; returns its id (never 0).
    int scheduleFrameCallback(Callback callback);
    void cancelFrameCallback(int id);
    bool hasScheduledCallbacks() const { return !m_callbacks.empty(); }
    bool isTimerActive() const { return m_timer.isActive(); }

    // Runs the callbacks registered before this frame.
    void tick();
    // Off: no timer runs and only tick() advances frames.
    void setAutomatic(bool automatic);

private:
    QTimer m_timer;
    std::map<int, Callback> m_callbacks;
    int m_nextId = 1;
    bool m_automatic = true;
};

inline const Provider<FrameTicker> frameTickerProvider{
    "frameTickerProvider", [](Container&) { return std::make_shared<FrameTicker>(); }};

} // namespace vemora
