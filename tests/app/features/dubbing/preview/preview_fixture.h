/*
 * Sets up a base for preview tests that plays through the process-wide audio engine while canned
 * backend routes answer the requests. The constructor starts the engine, then replaces the toast
 * service and only after that reads the notifiers. A test usually queues its answers with serve(),
 * opens a session with startEditing(), presses play with tap() and polls the player with
 * waitStatus(). The destructor drops the notifiers before it stops the engine.
 */
#pragma once

// The editor's preview over the fake backend and the real audio engine (null
// output, so it plays in real time without a device).

#include "audio_fixtures.h"
#include "fake_backend/backend_test_context.h"
#include "fake_backend/dubbing_routes.h"
#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/mix_snapshot_provider.h"
#include "features/dubbing/providers/playback_orchestrator.h"
#include "features/dubbing/providers/tts_snapshot_provider.h"
#include "qcoro_test_helpers.h"
#include "shared/services/audio_engine.h"
#include "shared/services/toast_service.h"

#include <QTest>

#include <gtest/gtest.h>

namespace vemora::test {

inline const QString kTts = QStringLiteral("/api/v1/dubbing/tts");
inline const QString kBgm = QStringLiteral("/api/v1/dubbing/bgm");
inline const QString kMix = QStringLiteral("/api/v1/dubbing/mix-preview");

// Keeps toast texts in call order and shows nothing. The using line keeps the base class's other
// show overloads callable, which the override would otherwise hide.
class RecordingToasts : public ToastService {
public:
    using ToastService::show;
    void show(const QString& text, std::chrono::milliseconds) override { shown.append(text); }
    QStringList shown;
};

inline QByteArray oggTone(double seconds)
{
    // QByteArray copies the bytes, so the encoder's buffer may go when this returns.
    const auto bytes = audio::encodeOggOpus(audio::Tone{24000, 1, seconds});
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

inline Speaker testSpeaker(qint64 id = 1)
{
    Speaker s;
    s.id = id;
    s.name = QStringLiteral("晓晓");
    return s;
}

class PreviewFixture : public ::testing::Test {
protected:
    PreviewFixture()
    {
        // The engine is a singleton, so the deleter is empty: dropping this pointer must not
        // destroy it.
        engine = std::shared_ptr<AudioEngine>(&AudioEngine::instance(), [](AudioEngine*) {});
        engine->init(48000, 2, 480, VAE_INIT_NULL_OUTPUT);
        ctx.container.overrideWithValue<ToastService>(toastServiceProvider, toasts);
        dubbing = ctx.container.read(dubbingProvider);
        orchestrator = ctx.container.read(playbackOrchestratorProvider);
        player = ctx.container.read(audioPlayerProvider);
    }
    ~PreviewFixture() override
    {
        // The fixture's own references go first; otherwise they would keep the notifiers alive
        // past the invalidations below.
        orchestrator.reset();
        player.reset();
        dubbing.reset();
        // The player lets go of its engine voices while the engine still runs.
        ctx.container.invalidate(playbackOrchestratorProvider);
        ctx.container.invalidate(audioPlayerProvider);
        ctx.container.invalidate(audioPlayerServiceProvider);
        engine->deinit();
        // Runs what the teardown left in the event queue while the container still exists.
        QCoreApplication::processEvents();
    }

    // A fatal assertion needs a function that returns void, so this can't be in the constructor.
    // If it fails, gtest skips the test body.
    void SetUp() override { ASSERT_TRUE(engine->isAvailable()); }

    void startEditing(const QString& text = QStringLiteral("你好"))
    {
        dubbing->reset();
        dubbing->initEditing(testSpeaker(), text);
    }
    // Synthesis answers with ids t1, t2, ... in turn; the mix with `seconds` of audio.
    void serve(double seconds = 3.0, int ttsCount = 4)
    {
        // One inner list answers one request, so a test that synthesises more than ttsCount times
        // needs a larger count.
        QList<QList<QByteArray>> streams;
        for (int i = 1; i <= ttsCount; ++i)
            streams.append({sseProgress(50, QStringLiteral("语音合成中...")),
                            sseEvent(QStringLiteral("done"), ttsDone(QStringLiteral("t%1").arg(i), 2000))});
        onEventStreamSequence(ctx.backend, kTts, streams);
        const int ms = static_cast<int>(seconds * 1000);
        onAudioStream(ctx.backend, kMix, oggTone(seconds), {QByteArray::number(ms)}, 2048, 2);
    }
    void tap(bool force = false, const QString& text = QStringLiteral("你好"))
    {
        runTask(orchestrator->togglePlay(force, text));
    }
    bool waitStatus(PlayerStatus status, int ms = 8000)
    {
        // The event loop runs during the wait, so state changes posted to this thread still
        // arrive. False means the time ran out.
        return QTest::qWaitFor([&] { return player->state().status == status; }, ms);
    }
    int count(const QString& path) const { return ctx.backend.requestCount(path); }
    PlaybackPhase phase() const { return orchestrator->state().phase; }
    std::optional<QString> ttsSnapshotId() const
    {
        auto s = const_cast<BackendTestContext&>(ctx).container.read(ttsSnapshotProvider)->state();
        return s ? std::optional<QString>(s->ttsId) : std::nullopt;
    }

    std::shared_ptr<AudioEngine> engine;
    // Declared after engine, so the container is destroyed before the engine pointer.
    BackendTestContext ctx;
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<DubbingNotifier> dubbing;
    std::shared_ptr<PlaybackOrchestrator> orchestrator;
    std::shared_ptr<AudioPlayerNotifier> player;
};

} // namespace vemora::test
