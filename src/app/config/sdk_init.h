#pragma once

#include <QCoro/QCoroTask>

namespace vemora {

class AudioEngine;

// Output settings of the audio engine at start-up.
constexpr int kAudioSampleRate = 48000;
constexpr int kAudioChannels = 2;
constexpr int kAudioBufferFrames = 2048;

// Start-up initialisation of the native components: the audio engine on the
// default output device. Safe to call again; never raises. A missing or
// failing engine is logged and leaves audio preview disabled.
QCoro::Task<> initSDKs(AudioEngine* engine = nullptr);

// Initialises the audio engine once for the life of the process. True when it
// is running.
bool initAudioEngine(AudioEngine* engine = nullptr);

} // namespace vemora
