/*
 * Drives the music player against a fake audio backend that records the commands it gets, so no
 * sound or network is involved. Most tests go through one fixture: they start an address, push the
 * fake's position, end or error by hand, let the posted events arrive, then compare the player's
 * state with the recorded calls. Play buttons built on the same player show whether the widgets
 * follow that state. Further checks cover address encoding, the progress fraction and the shell
 * hook that stops playback through the container.
 */
#include "fake_platform/fake_url_audio_player.h"
#include "qcoro_test_helpers.h"

#include "features/dubbing/widgets/music_list_item.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/services/music_player.h"
#include "utils/logger.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

const QString kA = QStringLiteral("https://cdn.example/a.mp3");
const QString kB = QStringLiteral("https://cdn.example/b.mp3");

// The order of the members matters: they are initialised as declared, and the player is built from
// the fake.
struct PlayerFixture {
    std::shared_ptr<FakeUrlAudioPlayer> fake = std::make_shared<FakeUrlAudioPlayer>();
    std::shared_ptr<MusicPlayer> player = std::make_shared<MusicPlayer>(fake);

    const MusicPlayerState& s() const { return player->state(); }
    // Lets the fake's events arrive, and what they set off in turn.
    void settle() { waitForPostedEvents(2); }
    // Returns once the play task and the events it set off are through. The fixed false marks the
    // address as not a local path; the test of a local path calls the player itself with true.
    void play(const QString& url, bool loop = false)
    {
        runTask(player->play(url, false, loop));
        settle();
    }
    // Counts by prefix because an entry can carry an argument after the command, as "seek 0" does.
    // Each match adds true, that is 1.
    int count(const QString& prefix) const
    {
        int n = 0;
        // The pointer's constness doesn't reach the list, so as_const keeps the loop from
        // detaching it.
        for (const QString& c : std::as_const(fake->calls))
            n += c.startsWith(prefix);
        return n;
    }
};

} // namespace

// The main paths of the player on one table of short scenarios.
TEST(MusicPlayer, ResumeRestartAndSwitch)
{
    {
        SCOPED_TRACE("A paused at 0:12 resumes at 0:12");
        PlayerFixture f;
        f.play(kA);
        // The position must leave zero here: a pause at zero leads to a fresh start instead, as
        // the third scenario shows.
        f.fake->advanceTo(12s);
        runTask(f.player->pause());
        f.settle();
        EXPECT_TRUE(f.s().isPaused);
        // Cleared so that the exact comparison below sees only what the second play sends.
        f.fake->calls.clear();
        f.play(kA);
        EXPECT_EQ(f.fake->calls, QStringList{QStringLiteral("resume")});
        EXPECT_EQ(f.s().curDuration, 12s);
        EXPECT_TRUE(f.s().isPlaying);
    }
    {
        SCOPED_TRACE("A that ended without loop starts over");
        PlayerFixture f;
        f.play(kA);
        f.fake->advanceTo(30s);
        f.fake->finish();
        f.settle();
        EXPECT_FALSE(f.s().isPlaying);
        EXPECT_EQ(f.s().curDuration, 0ms);
        f.fake->calls.clear();
        f.play(kA);
        EXPECT_EQ(f.count(QStringLiteral("play ")), 1);
        EXPECT_EQ(f.count(QStringLiteral("resume")), 0);
    }
    {
        SCOPED_TRACE("Same address at position zero starts over");
        PlayerFixture f;
        f.play(kA);
        // Paused without advancing, so the position is still zero and being paused alone is not
        // enough to resume.
        runTask(f.player->pause());
        f.settle();
        f.fake->calls.clear();
        f.play(kA);
        EXPECT_EQ(f.fake->calls.first(), QStringLiteral("stop"));
        EXPECT_EQ(f.count(QStringLiteral("play ")), 1);
        EXPECT_TRUE(f.s().isPlaying);
        EXPECT_TRUE(f.s().isLoaded);
    }
    {
        SCOPED_TRACE("B while A plays stops A and starts B; A's button shows play again");
        PlayerFixture f;
        MusicPlayButton buttonA(f.player, kA);
        MusicPlayButton buttonB(f.player, kB);
        f.play(kA);
        f.fake->advanceTo(5s);
        EXPECT_TRUE(buttonA.showsPlaying());
        QTest::mouseClick(&buttonB, Qt::LeftButton);
        f.settle();
        EXPECT_EQ(f.s().url, kB);
        // The 5 seconds reached in A must not carry over to B.
        EXPECT_EQ(f.s().curDuration, 0ms);
        EXPECT_FALSE(buttonA.showsPlaying());
        EXPECT_TRUE(buttonB.showsPlaying());
        EXPECT_EQ(buttonB.accessibleName(), QStringLiteral("暂停"));
        EXPECT_EQ(f.fake->lastSource, kB);
        // A tap in the playing look pauses.
        QTest::mouseClick(&buttonB, Qt::LeftButton);
        f.settle();
        EXPECT_TRUE(f.s().isPaused);
        EXPECT_EQ(buttonB.accessibleName(), QStringLiteral("播放"));
    }
}

TEST(MusicPlayer, LoopEndRestartsStopEndStops)
{
    PlayerFixture f;
    f.fake->length = 40s;
    f.play(kA, /*loop*/ true);
    EXPECT_EQ(f.s().maxDuration, 40s);
    EXPECT_EQ(f.fake->releaseMode, UrlPlayerReleaseMode::loop);
    f.fake->advanceTo(40s);
    f.fake->calls.clear();
    f.fake->finish();
    f.settle();
    // A looped end reuses the loaded source: back to zero first, then resume, with no new play
    // command.
    EXPECT_EQ(f.fake->calls, (QStringList{QStringLiteral("seek 0"), QStringLiteral("resume")}));
    EXPECT_TRUE(f.s().isPlaying);
    EXPECT_EQ(f.s().url, kA);

    // Looping turned off during playback acts on this very item.
    f.player->changeLoop();
    EXPECT_FALSE(f.s().loop);
    EXPECT_EQ(f.fake->releaseMode, UrlPlayerReleaseMode::stop);
    f.fake->advanceTo(40s);
    f.fake->calls.clear();
    f.fake->finish();
    f.settle();
    // With looping off, the same end gives a single stop. The position returns to zero while the
    // known length of 40 seconds stays.
    EXPECT_EQ(f.fake->calls, QStringList{QStringLiteral("stop")});
    EXPECT_FALSE(f.s().isPlaying);
    EXPECT_EQ(f.s().curDuration, 0ms);
    EXPECT_EQ(f.s().maxDuration, 40s);
}

TEST(MusicPlayer, VolumeZeroThenFreshPlayIsSilent)
{
    PlayerFixture f;
    // Set before anything is loaded, so the first play has to apply it; zero must count as a real
    // volume and not as unset.
    f.player->setVolume(0);
    f.play(kA);
    EXPECT_EQ(f.fake->lastVolume, 0.0);
    EXPECT_EQ(f.s().volume, 0.0);
}

TEST(MusicPlayer, PlayerErrorEndsStoppedWithAWarning)
{
    PlayerFixture f;
    MusicPlayButton button(f.player, kA);
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& l) { lines << l; });
    f.play(kA);
    EXPECT_TRUE(button.showsPlaying());
    f.fake->fail(QStringLiteral("404 Not Found"));
    f.settle();
    // The lambda refers to the local list, so it is detached before that list goes away. An ASSERT
    // placed before this line could return early and leave it installed.
    vemora::log.setOutput(nullptr);
    EXPECT_FALSE(f.s().isPlaying);
    EXPECT_FALSE(f.s().isPaused);
    EXPECT_FALSE(button.showsPlaying());
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("404 Not Found")));
}

TEST(MusicPlayer, OnlyWebAddressesOrLocalPathsReachThePlayer)
{
    PlayerFixture f;
    f.play(QStringLiteral("file:///etc/passwd"));
    f.play(QStringLiteral("javascript:alert(1)"));
    // A refused address sends nothing at all, not even a stop, and leaves the state without an
    // address.
    EXPECT_TRUE(f.fake->calls.isEmpty());
    EXPECT_FALSE(f.s().url.has_value());
    runTask(f.player->play(QStringLiteral("/tmp/a b.mp3"), true));
    EXPECT_EQ(f.fake->lastSource, QStringLiteral("/tmp/a b.mp3")); // a local path goes unchanged
}

TEST(MusicPlayer, AddressEncoding)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A percent sign stays only when two hex digits follow: "%20" is kept, while "%.m" and "%zz"
    // get "%25". Other characters become their UTF-8 bytes, so 音 gives %E9%9F%B3. The query's
    // separators stay as they are.
    const Case cases[] = {
        {"https://h/a b.mp3", "https://h/a%20b.mp3"},
        {"https://h/音乐.mp3", "https://h/%E9%9F%B3%E4%B9%90.mp3"},
        {"https://h/100%.mp3", "https://h/100%25.mp3"},
        {"https://h/a%20b.mp3", "https://h/a%20b.mp3"},
        {"https://h/%zz.mp3?x=1&y=~", "https://h/%25zz.mp3?x=1&y=~"},
        {"https://u@h/[x]", "https://u@h/%5Bx%5D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodePlayerAddress(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    // The state and the button keep the raw text; the player gets the encoded one.
    PlayerFixture f;
    const QString raw = QStringLiteral("https://h/音乐 1.mp3?sig=secret");
    MusicPlayButton button(f.player, raw);
    f.play(raw);
    EXPECT_EQ(f.s().url, raw);
    EXPECT_EQ(f.fake->lastSource, QStringLiteral("https://h/%E9%9F%B3%E4%B9%90%201.mp3?sig=secret"));
    // The button was given the raw text, so this holds only while the state keeps the raw text
    // too.
    EXPECT_TRUE(button.showsPlaying());
    // The log form drops the query, here the sig value, and leaves the path unencoded.
    EXPECT_EQ(addressForLog(raw), QStringLiteral("https://h/音乐 1.mp3"));
}

TEST(MusicPlayer, ProgressAndEmptyButton)
{
    MusicPlayerState s;
    EXPECT_EQ(s.progress(), 0.0);
    s.maxDuration = 1000ms;
    s.curDuration = 1500ms;
    // 1500 of 1000 ms would be 1.5; the fraction is capped at 1.
    EXPECT_EQ(s.progress(), 1.0);
    s.curDuration = 250ms;
    EXPECT_EQ(s.progress(), 0.25);

    PlayerFixture f;
    MusicPlayButton empty(f.player, QString());
    EXPECT_FALSE(empty.isEnabled());
    QTest::mouseClick(&empty, Qt::LeftButton);
    f.settle();
    EXPECT_TRUE(f.fake->calls.isEmpty());
    EXPECT_EQ(empty.size(), QSize(36, 36));
}

// The main shell's stop hook (tab changes, the editor button) stops the preview.
TEST(MusicPlayer, TheShellsStopHookStopsThePreview)
{
    Container c;
    auto fake = std::make_shared<FakeUrlAudioPlayer>();
    // The override comes before the first read, so that the player is built on the fake.
    c.overrideWithValue<UrlAudioPlayer>(urlAudioPlayerProvider, fake);
    auto player = c.read(musicPlayerProvider);
    runTask(player->play(kA));
    // Without a player that is really playing, the stop below would prove nothing, hence ASSERT.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->state().isPlaying; }, 5000));
    AppFrameHooks::defaults().stopPreviewPlayer(c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->state().isPlaying; }, 5000));
    EXPECT_EQ(fake->calls.last(), QStringLiteral("stop"));
}
