// The streamed preview player on the real audio engine, rendered by hand, with
// the frame ticker ticked by hand.

#include "audio_fixtures.h"
#include "fake_backend/backend_test_context.h"
#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/services/audio_player_service.h"
#include "features/dubbing/services/dubbing_api_service.h"
#include "qcoro_test_helpers.h"
#include "shared/services/audio_engine.h"
#include "shared/services/frame_ticker.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace vemora;
using namespace vemora::test::audio;
using namespace std::chrono_literals;
using vemora::test::runTask;

namespace {

QByteArray toBytes(const Bytes& bytes, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, bytes.size());
    return QByteArray(reinterpret_cast<const char*>(bytes.data()) + from, static_cast<qsizetype>(to - from));
}

// MPEG audio frames that can follow each other without end: those of a second
// of MP3 (24 kHz mono at 64 kbit/s: MPEG-2 layer III, 192 bytes a frame and
// one more when padded) after its leading tag frame. Empty if the encoder
// made another kind of frame.
QByteArray repeatableMpegFrames()
{
    const Bytes mp3 = encodeMp3(Tone{24000, 1, 1.0}, 64);
    const bool expected = mp3.size() > 192 && mp3[0] == 0xFF && (mp3[1] & 0xFE) == 0xF2 && (mp3[2] >> 4) == 8
        && ((mp3[2] >> 2) & 3) == 1;
    if (!expected)
        return {};
    return toBytes(mp3, 192 + ((mp3[2] >> 1) & 1));
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::shared_ptr<AudioEngine>(&AudioEngine::instance(), [](AudioEngine*) {});
        ASSERT_TRUE(engine->isAvailable());
        engine->init(48000, 2, 480, VAE_INIT_MANUAL_RENDER);
        ticker = std::make_shared<FrameTicker>();
        ticker->setAutomatic(false);
        service = std::make_shared<AudioPlayerService>(engine, ticker);
        notifier = std::make_unique<AudioPlayerNotifier>(service);
        tone = encodeOggOpus(Tone{24000, 1, 2.0});
        preSkip = tone[38] | (tone[39] << 8);
    }
    void TearDown() override
    {
        notifier.reset();
        service.reset();
        engine->deinit();
        QCoreApplication::processEvents(); // drop events of the old engine
    }

    const AudioPlayerState& state() const { return notifier->state(); }

    // Pushes the tone up to `seconds` of audio into the stream.
    void pushUpTo(ByteStream& stream, double seconds)
    {
        const auto prefix = oggPrefix(tone, static_cast<std::int64_t>(seconds * 48000) + preSkip);
        stream.add(toBytes(prefix.bytes, pushed));
        pushed = prefix.bytes.size();
    }
    void pushRest(ByteStream& stream)
    {
        stream.add(toBytes(tone, pushed));
        pushed = tone.size();
        stream.close();
    }
    // Renders `seconds` of output; returns the loudest sample.
    static float render(double seconds)
    {
        float peak = 0;
        float block[480 * 2];
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 100)); ++i) {
            vae_render(block, 480);
            for (float s : block)
                peak = std::max(peak, std::fabs(s));
        }
        return peak;
    }
    // Waits until the engine has handed over every report it made so far: a
    // short stream of the test's own is decoded, and so reported, after them.
    bool reportsDelivered()
    {
        static const Bytes blip = encodeOggOpus(Tone{24000, 1, 0.05});
        VaeStreamParams params{1 << 20, 0.0, 24000, 1};
        std::uint32_t fence = 0;
        if (vae_stream_create(&params, &fence) != VAE_OK)
            return false;
        bool loaded = false;
        const auto watch = QObject::connect(engine.get(), &AudioEngine::fileLoaded,
                                            [&](quint32 source, double) { loaded = loaded || source == fence; });
        vae_stream_add_data(fence, blip.data(), blip.size());
        vae_stream_mark_ended(fence);
        const bool delivered = QTest::qWaitFor([&] { return loaded; }, 5000);
        QObject::disconnect(watch);
        vae_dispose_source(fence);
        return delivered && test::waitForPostedEvents();
    }
    bool waitStatus(PlayerStatus status)
    {
        return QTest::qWaitFor([&] { return state().status == status; }, 5000);
    }
    // Renders 10 ms at a time until the player reports `status` (5 s at the most).
    bool renderUntil(PlayerStatus status)
    {
        return QTest::qWaitFor([&] {
            render(0.01);
            return state().status == status;
        }, 5000);
    }

    std::shared_ptr<AudioEngine> engine;
    std::shared_ptr<FrameTicker> ticker;
    std::shared_ptr<AudioPlayerService> service;
    std::unique_ptr<AudioPlayerNotifier> notifier;
    Bytes tone;
    int preSkip = 0;
    std::size_t pushed = 0;
};

TEST_F(PlayerTest, StreamsWaitsForHalfASecondPlaysToTheEndAndReplaysKeptAudio)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 15000));
    EXPECT_EQ(state().status, PlayerStatus::loading);
    EXPECT_EQ(state().duration, 15000ms); // the header's total, before any audio
    EXPECT_DOUBLE_EQ(state().progress(), 0.0);

    pushUpTo(*stream, 0.3);
    render(0.3);
    ASSERT_TRUE(reportsDelivered());
    EXPECT_EQ(state().status, PlayerStatus::loading);
    EXPECT_EQ(state().position, 0ms);

    pushUpTo(*stream, 1.0);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));
    EXPECT_GT(render(0.2), 0.4f);
    ticker->tick();
    EXPECT_GT(state().position, 150ms);
    // The rest of the pushed second decodes on the engine's thread.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        ticker->tick();
        return state().bufferedDuration >= 900ms;
    }, 5000));
    EXPECT_TRUE(ticker->hasScheduledCallbacks()); // the updater asks for the next frame

    pushRest(*stream);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().duration == 2000ms; }, 5000));
    EXPECT_EQ(state().bufferedDuration, 2000ms);

    render(2.0);
    ASSERT_TRUE(waitStatus(PlayerStatus::stopped));
    EXPECT_EQ(state().position, 0ms);
    EXPECT_TRUE(notifier->hasCachedAudio());
    EXPECT_FALSE(ticker->hasScheduledCallbacks());

    // Replay: the kept audio plays from the start with no new data.
    runTask(notifier->replay());
    EXPECT_EQ(state().status, PlayerStatus::playing);
    EXPECT_GT(render(0.1), 0.4f);
    ticker->tick();
    EXPECT_NEAR(static_cast<double>(state().position.count()), 100.0, 2.0);
    render(2.0);
    ASSERT_TRUE(waitStatus(PlayerStatus::stopped));
}

TEST_F(PlayerTest, WithoutAHeaderTheDurationGrowsWithTheDecodedAudio)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 0));
    EXPECT_EQ(state().duration, 0ms);
    pushUpTo(*stream, 1.0);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        ticker->tick();
        return state().duration > 900ms;
    }, 5000));
    EXPECT_EQ(state().duration, state().bufferedDuration);
    EXPECT_LE(state().bufferedProgress(), 1.0);
}

TEST_F(PlayerTest, AUserPauseHoldsWhileTheStreamFillsTheBuffer)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 2000));
    pushUpTo(*stream, 0.8);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));
    render(1.0); // runs into an underrun at 0.8 s
    ASSERT_TRUE(waitStatus(PlayerStatus::loading));
    pushUpTo(*stream, 1.5);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));
    render(0.1);
    ticker->tick();
    runTask(notifier->pause());
    EXPECT_EQ(state().status, PlayerStatus::paused);
    const auto pausedAt = state().position;
    EXPECT_FALSE(ticker->hasScheduledCallbacks());

    pushRest(*stream);
    EXPECT_EQ(render(0.5), 0.0f);
    ASSERT_TRUE(reportsDelivered());
    EXPECT_EQ(state().status, PlayerStatus::paused);

    runTask(notifier->resume());
    EXPECT_EQ(state().status, PlayerStatus::playing);
    EXPECT_GT(render(0.1), 0.4f);
    ticker->tick();
    EXPECT_GE(state().position, pausedAt + 90ms);
    EXPECT_LE(state().position, pausedAt + 130ms);
}

TEST_F(PlayerTest, StopKeepsOrFreesTheAudioAndSeekMovesTheVoice)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 10000));
    pushRest(*stream);
    // Once all is decoded the decoded length replaces the header's total.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().duration == 2000ms; }, 5000));
    EXPECT_EQ(state().bufferedDuration, 2000ms);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));

    runTask(notifier->seekToProgress(0.5));
    EXPECT_EQ(state().position, 1000ms);
    render(0.1);
    ticker->tick();
    EXPECT_EQ(state().position, 1100ms);

    runTask(notifier->stop());
    EXPECT_EQ(state().status, PlayerStatus::stopped);
    EXPECT_EQ(state().position, 0ms);
    EXPECT_EQ(state().duration, 2000ms);
    EXPECT_EQ(state().bufferedDuration, 2000ms);
    EXPECT_TRUE(notifier->hasCachedAudio());

    // Stopped: the state moves, the engine is not asked (there is no voice).
    runTask(notifier->seekToProgress(0.25));
    EXPECT_EQ(state().position, 500ms);
    EXPECT_EQ(service->position(), 0ms);

    runTask(notifier->stop(true));
    EXPECT_EQ(state().duration, 0ms);
    EXPECT_EQ(state().bufferedDuration, 0ms);
    EXPECT_FALSE(notifier->hasCachedAudio());
    runTask(notifier->replay()); // nothing to replay: nothing happens
    EXPECT_EQ(state().status, PlayerStatus::stopped);
}

// After the end the bar can still be moved; the replay then starts where it
// was moved to, not at the start.
TEST_F(PlayerTest, AReplayAfterTheEndStartsWhereTheUserSought)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 2000));
    pushRest(*stream);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));
    render(2.1);
    ASSERT_TRUE(waitStatus(PlayerStatus::stopped));
    ASSERT_EQ(state().position, 0ms);

    runTask(notifier->seekToProgress(0.5));
    EXPECT_EQ(state().position, 1000ms);
    runTask(notifier->replay());
    EXPECT_EQ(state().status, PlayerStatus::playing);
    EXPECT_EQ(state().position, 1000ms);
    render(0.1);
    ticker->tick();
    EXPECT_NEAR(static_cast<double>(state().position.count()), 1100.0, 2.0);

    // The next replay, with no seek since, starts from the beginning again.
    render(1.0);
    ASSERT_TRUE(waitStatus(PlayerStatus::stopped));
    runTask(notifier->replay());
    render(0.1);
    ticker->tick();
    EXPECT_NEAR(static_cast<double>(state().position.count()), 100.0, 2.0);

    // A stop forgets a seek made before it.
    runTask(notifier->stop());
    runTask(notifier->seekToProgress(0.5));
    runTask(notifier->stop());
    runTask(notifier->replay());
    EXPECT_EQ(state().position, 0ms);
}

TEST_F(PlayerTest, ASeekPastTheDecodedAudioLoadsThereAndPlaysFromTheTarget)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 2000));
    pushUpTo(*stream, 0.8);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));

    // The bar spans the header's 2 s; 1.5 s is not decoded yet.
    runTask(notifier->seekToProgress(0.75));
    ASSERT_TRUE(renderUntil(PlayerStatus::loading));
    ticker->tick();
    EXPECT_EQ(state().position, 1500ms);

    pushRest(*stream);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));
    ticker->tick();
    EXPECT_GE(state().position, 1500ms);
    EXPECT_LT(state().position, 1600ms);
}

TEST_F(PlayerTest, SeekToProgressOnATenSecondMixMovesToFiveSeconds)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 10000));
    runTask(notifier->seekToProgress(0.5));
    EXPECT_EQ(state().position, 5000ms);
    EXPECT_EQ(service->position(), 5000ms);
}

TEST_F(PlayerTest, UndecodableAudioEndsInErrorNotInEndlessLoading)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 3000));
    stream->add(QByteArray(4096, 'x'));
    ASSERT_TRUE(renderUntil(PlayerStatus::error));
    EXPECT_TRUE(stream->isCancelled());
    render(0.1);
    ASSERT_TRUE(reportsDelivered());
    EXPECT_EQ(state().status, PlayerStatus::error);
}

TEST_F(PlayerTest, AStreamErrorKeepsWhatArrivedAndReplayPlaysItToTheEnd)
{
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 2000));
    pushUpTo(*stream, 0.8);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));
    stream->addError(QStringLiteral("connection reset"));
    EXPECT_EQ(state().status, PlayerStatus::error);
    render(1.0); // buffering reports do not leave the error
    ASSERT_TRUE(reportsDelivered());
    EXPECT_EQ(state().status, PlayerStatus::error);

    runTask(notifier->replay());
    EXPECT_EQ(state().status, PlayerStatus::playing);
    render(0.9); // what arrived is played out: the voice ends instead of buffering
    ASSERT_TRUE(waitStatus(PlayerStatus::stopped));
}

TEST_F(PlayerTest, ANewStreamCutsOffTheOldOne)
{
    auto first = std::make_shared<ByteStream>();
    runTask(notifier->playStream(first, 0));
    pushUpTo(*first, 0.3);
    auto second = std::make_shared<ByteStream>();
    QSignalSpy cancelled(first.get(), &ByteStream::cancelled);
    runTask(notifier->stop(true, false));
    runTask(notifier->playStream(second, 0));
    EXPECT_EQ(cancelled.count(), 1);
    first->add(toBytes(tone, pushed)); // late chunks of the old mix go nowhere
    EXPECT_EQ(service->bufferedDuration(), 0ms);
    EXPECT_EQ(state().status, PlayerStatus::loading);
}

// A stream that goes past the engine's cap (one without end) is cut off
// there: the transfer is cancelled and what arrived plays to its end.
TEST_F(PlayerTest, AStreamPastTheEngineCapIsCutOffAndPlaysWhatItHolds)
{
    service->setMaxBufferBytes(512 * 1024);
    auto stream = std::make_shared<ByteStream>();
    QSignalSpy cancelled(stream.get(), &ByteStream::cancelled);
    runTask(notifier->playStream(stream, 0));
    pushUpTo(*stream, 0.8);
    ASSERT_TRUE(renderUntil(PlayerStatus::playing));
    // An endless tail: more than the cap in one go.
    stream->add(QByteArray(1024 * 1024, '\0'));
    EXPECT_EQ(cancelled.count(), 1);
    // The held audio decodes on the engine's thread and then plays out.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        render(0.05);
        return state().status == PlayerStatus::stopped;
    }, 10000));
}

// The same through the network, as in the editor: a preview answer without
// end (a broken backend or proxy) fills the player up to its cap. There the
// player, the byte stream's only owner, cancels the transfer and lets go of
// the stream inside the stream's own delivery; what it holds plays as a whole.
TEST_F(PlayerTest, AnEndlessPreviewAnswerIsCutOffAtTheCapAndPlaysWhatItHolds)
{
    QByteArray frames = repeatableMpegFrames();
    ASSERT_FALSE(frames.isEmpty());
    test::BackendTestContext ctx;
    test::FakeExchangePtr exchange;
    QTimer feeder;
    ctx.backend.on("POST", QStringLiteral("/api/v1/dubbing/mix-preview"), [&](const test::FakeExchangePtr& ex) {
        exchange = ex;
        ex->startChunked(200, {{"Content-Type", "audio/mpeg"}, {"X-Duration-Ms", "600000"}});
        // Half a second of frames every 10 ms, each once the client has taken
        // the one before: far faster than it plays, slow enough for the
        // engine's decoder (input still undecoded counts against the cap).
        QObject::connect(&feeder, &QTimer::timeout, ex.get(), [&frames, e = ex.get()] {
            if (!e->isOpen() || e->unsentBytes() > 0)
                return;
            e->sendChunk(frames.left(4096));
            frames = frames.mid(4096) + frames.left(4096); // the frames go round
        });
        feeder.start(10);
    });
    constexpr std::uint64_t cap = 256 * 1024;
    service->setMaxBufferBytes(cap);

    DubbingApiService api(ctx.client());
    auto result = runTask(api.mixPreviewStream(QStringLiteral("t1"), std::nullopt, MixParams::initial()));
    ASSERT_TRUE(result.isOk()) << result.error().toString().toStdString();
    ASSERT_EQ(result.value().durationMs, 600000);
    const std::weak_ptr<ByteStream> bytes = result.value().stream;
    runTask(notifier->playStream(std::exchange(result.value().stream, nullptr), 600000));

    // At the cap the player lets go of the stream and the server sees the client go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bytes.expired(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exchange->isOpen(); }, 5000));
    // The held data is marked ended: once decoded, its length replaces the
    // announced ten minutes, and it is all buffered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().duration < 600000ms; }, 5000))
        << state().toString().toStdString();
    EXPECT_GT(state().duration, 1000ms);
    EXPECT_LE(state().duration, std::chrono::milliseconds(cap * 1000 / (24000 * 2))); // 16-bit mono at 24 kHz
    EXPECT_EQ(state().bufferedDuration, state().duration);
    EXPECT_NE(state().status, PlayerStatus::error);
    EXPECT_FALSE(state().error.has_value());
    // It plays to its end.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        render(0.05);
        return state().status == PlayerStatus::stopped;
    }, 20000));
    EXPECT_FALSE(state().error.has_value());
}

TEST_F(PlayerTest, ARefusingEngineTurnsIntoAnErrorState)
{
    engine->deinit();
    auto stream = std::make_shared<ByteStream>();
    runTask(notifier->playStream(stream, 1000)); // does not raise
    EXPECT_EQ(state().status, PlayerStatus::error);
    ASSERT_TRUE(state().error.has_value());
    EXPECT_TRUE(state().error->contains(QStringLiteral("not initialised"))) << state().error->toStdString();
    EXPECT_THROW(runTask(service->playStream(stream, 1000)), AudioEngineError);
}

TEST(AudioPlayerStateTest, ProgressIsZeroWithoutDurationAndNeverAboveOne)
{
    struct Case {
        int position, buffered, duration;
        double progress, bufferedProgress;
    };
    for (const auto& c : {Case{0, 0, 0, 0.0, 0.0}, Case{500, 900, 0, 0.0, 0.0}, Case{500, 1000, 2000, 0.25, 0.5},
                          Case{3000, 4000, 2000, 1.0, 1.0}}) {
        AudioPlayerState s;
        s.position = std::chrono::milliseconds{c.position};
        s.bufferedDuration = std::chrono::milliseconds{c.buffered};
        s.duration = std::chrono::milliseconds{c.duration};
        EXPECT_DOUBLE_EQ(s.progress(), c.progress);
        EXPECT_DOUBLE_EQ(s.bufferedProgress(), c.bufferedProgress);
    }
    AudioPlayerState s;
    EXPECT_EQ(s.toString(), QStringLiteral("AudioPlayerState(status: idle, position: 0ms, duration: 0ms, "
                                           "bufferedDuration: 0ms, volume: 1.0, error: null)"));
}

TEST(AudioPlayerProviderTest, TheNotifierIsDisposedWhenUnwatchedAndTheServiceStays)
{
    Container container;
    auto ticker = std::make_shared<FrameTicker>();
    container.overrideWithValue(frameTickerProvider, ticker);
    auto service = container.read(audioPlayerServiceProvider);
    {
        auto notifier = container.read(audioPlayerProvider);
        EXPECT_TRUE(container.exists(audioPlayerProvider));
    }
    EXPECT_FALSE(container.exists(audioPlayerProvider));
    EXPECT_EQ(container.read(audioPlayerServiceProvider), service);
}

} // namespace
