// The streamed preview player on the real audio engine, rendered by hand, with
// the frame ticker ticked by hand.

#include "audio_fixtures.h"
#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/services/audio_player_service.h"
#include "qcoro_test_helpers.h"
#include "shared/services/audio_engine.h"
#include "shared/services/frame_ticker.h"

#include <QSignalSpy>
#include <QTest>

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
    QTest::qWait(50);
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
    QTest::qWait(50);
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
    QTest::qWait(30);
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
    QTest::qWait(30);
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
