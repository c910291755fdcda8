/*
 * Drives the work player page with mouse and key events and checks it against the music player's
 * state and the fake audio player's log of calls. PlayerFrame signs in, pushes the drafts page and
 * then the player over it. Playback starts without a click, so the tests of a work with audio
 * first wait for it. Changes may arrive through the event loop, which is why many checks poll
 * instead of reading at once.
 */
#include "works_frame.h"

#include "features/profile/pages/work_player_page.h"
#include "shared/services/music_player.h"
#include "utils/string_utils.h"

#include <QApplication>
#include <QJsonDocument>
#include <QSlider>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

struct PlayerFrame {
    WorksFrame f;
    std::shared_ptr<MusicPlayer> music;
    // Stays null when the player page does not come up within waitTop's time limit.
    WorkPlayerPage* page = nullptr;

    explicit PlayerFrame(std::optional<QJsonObject> json = std::nullopt)
    {
        // Set before the page is pushed, because the page starts playback by itself. The 1:05
        // total and the seek targets of 65000 ms times a fraction rest on this length.
        f.player->length = 65s;
        f.signIn(); // the player is reached from a signed-in list
        music = f.container().read(musicPlayerProvider);
        f.router().push(QStringLiteral("myDrafts")); // something to go back to
        RouteArgs args;
        args.extra = Work::fromJson(json.value_or(f.work("w1", "Alpha")));
        f.router().push(QStringLiteral("workPlayer"), args);
        page = f.waitTop<WorkPlayerPage>();
    }
    // Runs the event loop for up to 5 seconds until the state matches; false means it never did,
    // so the result has to be checked.
    bool waitPlaying(bool playing)
    {
        return QTest::qWaitFor([&] { return music->state().isPlaying == playing; }, 5000);
    }
};

} // namespace

TEST(WorkPlayer, PlaysLoopingAndStopsAtTheEndOnceLoopIsOff)
{
    PlayerFrame p;
    ASSERT_NE(p.page, nullptr);
    ASSERT_TRUE(p.waitPlaying(true));
    EXPECT_TRUE(p.music->state().loop);
    EXPECT_EQ(p.music->state().url, p.f.ctx.backend.baseUrl() + "/files/work-w1.mp3");
    EXPECT_TRUE(p.page->showsPause());
    EXPECT_EQ(p.page->titleText(), "Alpha");
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.page->totalText() == QLatin1String("1:05"); }, 5000));

    // With loop on the end starts it again; with loop off it stops at 0:00.
    p.f.player->advanceTo(64s);
    p.f.player->finish();
    // isPlaying was already true before the end, so the restart is proved by the "resume" entry in
    // the log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.f.player->calls.contains("resume"); }, 5000));
    ASSERT_TRUE(p.waitPlaying(true));
    QTest::mouseClick(p.page->loopButton(), Qt::LeftButton);
    EXPECT_FALSE(p.music->state().loop);
    p.f.player->advanceTo(64s);
    p.f.player->finish();
    ASSERT_TRUE(p.waitPlaying(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.page->positionText() == QLatin1String("0:00"); }, 5000));
    EXPECT_FALSE(p.page->showsPause());

    // Play again: from the start, loop still off.
    p.f.player->calls.clear();
    QTest::mouseClick(p.page->playButton(), Qt::LeftButton);
    ASSERT_TRUE(p.waitPlaying(true));
    EXPECT_FALSE(p.music->state().loop);
    // The log was cleared before the click, so exactly one new start is counted.
    EXPECT_TRUE(p.f.player->calls.filter("play ").size() == 1);
}

TEST(WorkPlayer, MuteSurvivesPauseAndPlayAndUnmuteRestores)
{
    PlayerFrame p;
    ASSERT_TRUE(p.waitPlaying(true));
    // A value other than the 1.0 the player is reset to, so that unmuting is seen to restore this
    // volume and not a default.
    p.music->setVolume(0.6);
    QTest::mouseClick(p.page->volumeButton(), Qt::LeftButton);
    EXPECT_TRUE(p.page->isMuted());
    EXPECT_EQ(p.music->state().volume, 0.0);
    QTest::mouseClick(p.page->playButton(), Qt::LeftButton); // pause
    ASSERT_TRUE(p.waitPlaying(false));
    QTest::mouseClick(p.page->playButton(), Qt::LeftButton); // play again
    ASSERT_TRUE(p.waitPlaying(true));
    // Looks at the audio player itself: starting again must not bring the sound back while the
    // page is muted.
    EXPECT_EQ(p.f.player->lastVolume, 0.0);
    QTest::mouseClick(p.page->volumeButton(), Qt::LeftButton);
    EXPECT_FALSE(p.page->isMuted());
    EXPECT_EQ(p.music->state().volume, 0.6);
}

TEST(WorkPlayer, DraggingShowsTheTargetAndReleaseSeeks)
{
    PlayerFrame p;
    ASSERT_TRUE(p.waitPlaying(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.music->state().maxDuration == 65s; }, 5000));
    p.f.player->advanceTo(5s);
    QSlider* slider = p.page->slider();
    const int y = slider->height() / 2;
    // Where the thumb stands at 5 of 65 seconds, so the press takes hold of it. A slider 650
    // pixels wide gives x = 50.
    const int x0 = slider->width() * 5 / 65;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(x0, y));
    QTest::mouseMove(slider, QPoint(slider->width() / 2, y));
    ASSERT_TRUE(p.page->dragValue().has_value());
    const double v = *p.page->dragValue();
    // The drag value is a fraction of the length. The middle of the widget need not be exactly 0.5
    // of the track, hence the tolerance.
    EXPECT_NEAR(v, 0.5, 0.1);
    const QString target = StringUtils::durationToText(std::chrono::milliseconds(qint64(65000 * v)));
    EXPECT_EQ(p.page->positionText(), target);
    p.f.player->advanceTo(6s); // the audio plays on; the thumb stays under the finger
    EXPECT_EQ(p.page->positionText(), target);
    // Dragging alone must not seek; the one seek comes with the release.
    EXPECT_TRUE(p.f.player->calls.filter("seek").isEmpty());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, y));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.page->dragValue(); }, 5000));
    ASSERT_EQ(p.f.player->calls.filter("seek").size(), 1);
    // mid(5) cuts off "seek" and the separator, leaving milliseconds. With v = 0.5 that is about
    // 32500, and the tolerance of 1 allows for rounding to whole milliseconds.
    EXPECT_NEAR(p.f.player->calls.filter("seek").first().mid(5).toDouble(), 65000 * v, 1.0);

    // A tap on the track away from the thumb seeks to that point.
    const QPoint far(slider->width() * 9 / 10, y);
    QTest::mousePress(slider, Qt::LeftButton, {}, far);
    ASSERT_TRUE(p.page->dragValue().has_value());
    EXPECT_GT(*p.page->dragValue(), 0.8);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, far);
    // The log still holds the seek of the drag, so the tap makes it two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.f.player->calls.filter("seek").size() == 2; }, 5000));
    EXPECT_GT(p.f.player->calls.filter("seek").last().mid(5).toDouble(), 65000 * 0.8);
}

TEST(WorkPlayer, EveryWayBackStopsThePlayerAndResetsItsVolume)
{
    for (const char* way : {"arrow", "key"}) {
        PlayerFrame p;
        ASSERT_TRUE(p.waitPlaying(true)) << way;
        // Muting first makes the final check for 1.0 prove a reset; an untouched volume could pass
        // it by itself.
        QTest::mouseClick(p.page->volumeButton(), Qt::LeftButton);
        EXPECT_EQ(p.music->state().volume, 0.0);
        // Kept only as an address to ask the router about, since the page may be deleted by then.
        const QWidget* player = p.page;
        if (QByteArray(way) == "arrow") {
            ASSERT_TRUE(WorksFrame::click(p.page, "返回")) << way;
        } else {
            QTest::keyClick(p.page, Qt::Key_Escape);
        }
        // The player page is gone (what shows next is the page below it).
        EXPECT_TRUE(QTest::qWaitFor([&] { return !p.f.router().isOnStack(player); }, 5000)) << way;
        ASSERT_TRUE(p.waitPlaying(false)) << way;
        EXPECT_TRUE(p.f.player->calls.contains("stop")) << way;
        EXPECT_EQ(p.music->state().volume, 1.0) << way;
    }
}

TEST(WorkPlayer, AWorkWithoutAudioOrNameOrScript)
{
    // There is no "param" object at all, so name, script and audio are all missing.
    QJsonObject bare{{"id", "w0"}, {"status", "completed"}};
    PlayerFrame p(bare);
    ASSERT_NE(p.page, nullptr);
    EXPECT_EQ(p.page->titleText(), "未命名");
    // Gives an automatic start the chance to happen, so that the empty log below covers it as well
    // as the click.
    ASSERT_TRUE(waitForPostedEvents(3));
    QTest::mouseClick(p.page->playButton(), Qt::LeftButton);
    QTest::mouseClick(p.page->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_TRUE(p.f.player->calls.filter("play ").isEmpty());
    EXPECT_EQ(p.f.files->saveCalls, 0);
}
