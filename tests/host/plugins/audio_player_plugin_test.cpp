/*
 * Plays a generated MP3 through the registered audio player and checks what it reports on the way
 * to completion, failure or a stop. HostPlayer encodes the tone, serves it from a fake HTTP
 * backend and records the state changes. The tests run each player call with runTask and then wait
 * on the event loop for the signal they need, since the end of play() is not the end of playback.
 */
#include "fake_backend/fake_backend.h"
#include "qcoro_test_helpers.h"

#include "audio_fixtures.h"
#include "platform/plugin_registry.h"
#include "platform/url_audio_player.h"
#include "register_host_plugins.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

// The state connection captures this, so an instance must stay where it was built. Members are
// destroyed in reverse order: the backend first, then the registry, and the state list last.
struct HostPlayer {
    HostPlayer()
    {
        host::registerHostPlugins(registry);
        player = registry.get<UrlAudioPlayer>(plugin_keys::audioPlayer);
        audio::Tone tone;
        tone.seconds = 1.5;
        const audio::Bytes mp3 = audio::encodeMp3(tone);
        FakeResponse response;
        response.headers = {{"Content-Type", "audio/mpeg"}};
        // Copies the bytes, so the response outlives mp3, which ends with the constructor.
        response.body = QByteArray(reinterpret_cast<const char*>(mp3.data()), qsizetype(mp3.size()));
        backend.onResponse("GET", QStringLiteral("/media/tone.mp3"), response);
        if (player)
            QObject::connect(player, &UrlAudioPlayer::stateChanged, [this](UrlPlayerState s) { states << s; });
    }

    // Every state the player reported, in order (kept until the player has gone).
    QList<UrlPlayerState> states;
    PluginRegistry registry;
    UrlAudioPlayer* player = nullptr;
    FakeBackend backend;
};

} // namespace

// The real player on the GStreamer backend, playing an MP3 served over HTTP
// into the test session's null sink.
TEST(AudioPlayerPlugin, PlaysAnAddressToItsEnd)
{
    HostPlayer h;
    ASSERT_NE(h.player, nullptr);
    QList<qint64> durations;
    QList<qint64> positions;
    QObject::connect(h.player, &UrlAudioPlayer::durationChanged, [&](std::chrono::milliseconds d) { durations << d.count(); });
    QObject::connect(h.player, &UrlAudioPlayer::positionChanged, [&](std::chrono::milliseconds p) { positions << p.count(); });
    QSignalSpy loaded(h.player, &UrlAudioPlayer::seekCompleted);
    QSignalSpy completed(h.player, &UrlAudioPlayer::completed);
    QSignalSpy errors(h.player, &UrlAudioPlayer::errorOccurred);

    runTask(h.player->play(h.backend.baseUrl() + QStringLiteral("/media/tone.mp3"), false, 0.5));
    // Waiting for an error as well lets a failed playback end the wait at once instead of after 20
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !completed.isEmpty() || !errors.isEmpty(); }, 20000));
    ASSERT_TRUE(errors.isEmpty()) << errors.first().first().toString().toStdString();
    // The test has not asked for a seek yet, so this signal came out of play() itself.
    EXPECT_FALSE(loaded.isEmpty());
    ASSERT_FALSE(durations.isEmpty());
    EXPECT_NEAR(double(durations.last()), 1500.0, 150.0);
    EXPECT_FALSE(positions.isEmpty());
    EXPECT_TRUE(h.states.contains(UrlPlayerState::playing));
    EXPECT_EQ(h.states.last(), UrlPlayerState::completed);

    // After the end: a seek to the start settles, and the item plays again.
    runTask(h.player->seek(0ms), 10000);
    runTask(h.player->resume());
    // Looks at the last state only: the first run already left a playing entry in the list, so
    // contains() would succeed without a restart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.states.last() == UrlPlayerState::playing; }, 10000));
    runTask(h.player->stop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.states.last() == UrlPlayerState::stopped; }, 10000));
}

TEST(AudioPlayerPlugin, AMissingAddressEndsStopped)
{
    HostPlayer h;
    ASSERT_NE(h.player, nullptr);
    QSignalSpy errors(h.player, &UrlAudioPlayer::errorOccurred);
    runTask(h.player->play(h.backend.baseUrl() + QStringLiteral("/media/missing.mp3"), false, 1.0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 20000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !h.states.isEmpty() && h.states.last() == UrlPlayerState::stopped; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(3)); // nothing follows the stop
    // The wait above may time out without ending the test, and last() must not be called on an
    // empty list.
    ASSERT_FALSE(h.states.isEmpty());
    EXPECT_EQ(h.states.last(), UrlPlayerState::stopped);
}

// A stop of a stopped player reports "stopped" a turn later; a play asked for
// in between must not be reported stopped after it started.
TEST(AudioPlayerPlugin, StopThenPlayAtOnceEndsPlaying)
{
    HostPlayer h;
    ASSERT_NE(h.player, nullptr);
    QSignalSpy completed(h.player, &UrlAudioPlayer::completed);
    runTask(h.player->stop());
    runTask(h.player->play(h.backend.baseUrl() + QStringLiteral("/media/tone.mp3"), false, 0.5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !completed.isEmpty(); }, 20000));
    // Only what follows the first playing counts: stopped, playing, completed passes with index 1,
    // while playing, stopped fails. An index of -1 means it never played.
    const qsizetype firstPlaying = h.states.indexOf(UrlPlayerState::playing);
    ASSERT_GE(firstPlaying, 0);
    EXPECT_FALSE(h.states.mid(firstPlaying).contains(UrlPlayerState::stopped));
}
