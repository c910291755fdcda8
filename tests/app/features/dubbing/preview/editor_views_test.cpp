// The editor's views: waveform strips, mix settings sheet, playback bar,
// speaker bar and app bar, on the real player and the fake backend.

#include "preview_fixture.h"

#include "accessibility_walk.h"

#include "features/dubbing/pages/editor_controllers/playback_control_mixin.h"
#include "features/dubbing/widgets/audio_settings_sheet.h"
#include "features/dubbing/widgets/dubbing_app_bar.h"
#include "features/dubbing/widgets/dubbing_speaker_bar.h"
#include "features/dubbing/widgets/icon_text_button.h"
#include "features/dubbing/widgets/playback_bar.h"
#include "features/dubbing/widgets/processing_dialog.h"
#include "features/speaker/widgets/speaker_item_widget.h"
#include "features/dubbing/widgets/waveform/bgm_wave_track.h"
#include "features/dubbing/widgets/waveform/voice_wave_track.h"
#include "features/speaker/providers/speaker_provider.h"
#include "resources/app_resources.h"
#include "shared/services/frame_ticker.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/circle_image.h"
#include "shared/widgets/theme_installer.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <cmath>

using namespace vemora;
using namespace vemora::test;

namespace {

// A horizontal drag of `dx` pixels on `w`, as the mouse sends it.
void drag(QWidget* w, double dx, QPointF from = QPointF(40, 25))
{
    // A move names no button of its own but still reports the left one as held, and the release
    // reports none held; a widget that checks buttons() depends on this. sendEvent delivers at
    // once, so the callbacks have run when drag() returns. It also reaches the widget when the
    // position lies far outside it, which the clamping cases need.
    auto send = [w](QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPointF(dx, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::NoButton);
}

// The peak count and the duration are set apart from each other and need not agree: the defaults
// give 100 peaks at any rate, beside 12345 ms. Tests of the shown time use the duration, tests of
// the drawing use the peaks.
TtsResult tts(int peaksPerSecond, int peakCount = 100, qint64 durationMs = 12345)
{
    TtsResult r;
    r.ttsId = QStringLiteral("t1");
    r.peaksPerSecond = peaksPerSecond;
    r.peaks = QList<int>(peakCount, 16000);
    r.durationMs = durationMs;
    return r;
}

// 90 peaks at 10 per second make 9 seconds, matching the default duration. That duration is also
// the furthest the music can be skipped.
BgmResult bgm(int durationMs = 9000)
{
    BgmResult r;
    r.bgmId = QStringLiteral("b1");
    r.bgmName = QStringLiteral("晨光");
    r.peaksPerSecond = 10;
    r.peaks = QList<int>(90, 20000);
    r.durationMs = durationMs;
    return r;
}

// --- waveform strips --------------------------------------------------------

struct DragCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    int peaksPerSecond;
    double speed;
    double dx;
    int expectedDelay;
};

class VoiceDrag : public ::testing::TestWithParam<DragCase> {};

// A whole drag reports one start, however far it goes, and hands over the final delay. The
// optional tells a delay of 0 from no commit at all.
TEST_P(VoiceDrag, movesTheDelayByThePixelsTimesTheScale)
{
    const DragCase c = GetParam();
    int started = 0;
    std::optional<int> committed;
    VoiceWaveTrack track(tts(c.peaksPerSecond), 0, c.speed, [&] { ++started; }, [&](int v) { committed = v; });
    track.resize(300, 50);
    drag(&track, c.dx);
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(committed);
    EXPECT_EQ(*committed, c.expectedDelay);
}

// Expected delay is pixels times the scale, divided by the speed and then clamped. Without a rate
// the scale is 50 ms per pixel, so 20 px give 1000. At 10 peaks per second it is 66.667, so 15 px
// give 1000, and at speed 1.2 that becomes 833. 5000 px would give about 333333 and stop at 10000.
INSTANTIATE_TEST_SUITE_P(
    Table, VoiceDrag,
    ::testing::Values(DragCase{"noRate_20px_is_1000ms", 0, 1.0, 20, 1000},
                      DragCase{"tenPerSecond_15px_is_1000ms", 10, 1.0, 15, 1000},
                      DragCase{"fasterVoice_15px_is_833ms", 10, 1.2, 15, 833},
                      DragCase{"clampedAtTenSeconds", 10, 1.0, 5000, 10000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveformScale, offsetsInPixelsAndVisibleRange)
{
    // A peak takes 1.5 px, so 10 peaks per second make 15 px per second, or 66.667 ms per pixel.
    // Without a rate the scale falls back to 50 instead of dividing by zero.
    EXPECT_DOUBLE_EQ(waveform::msPerPixel(0), 50.0);
    EXPECT_DOUBLE_EQ(1000 / waveform::msPerPixel(0), 20.0); // 1000 ms shifts 20 px
    EXPECT_NEAR(waveform::msPerPixel(10), 66.667, 0.001);
    // Shifted 30 px to the left, the strip has 30 / 1.5 = 20 peaks off its left edge, and 300 px
    // show 200 more. The end is therefore 220, well inside the 1000 peaks there are.
    const auto range = waveform::visibleRange(1000, -30, 300);
    EXPECT_EQ(range.first, 20);
    EXPECT_EQ(range.end, 220);
}

TEST(WaveformScale, musicDraggedRightFromZeroCommitsNothing)
{
    int started = 0;
    int commits = 0;
    BgmWaveTrack track(bgm(), 0, [&] { ++started; }, [&](int) { ++commits; }, [] {});
    track.resize(300, 50);
    // Dragging to the right lowers the skipped time, which is already 0. The clamped value equals
    // the old one, so the start is reported but no commit follows.
    drag(&track, 40);
    EXPECT_EQ(started, 1); // the player's audio is freed as soon as the strip moves
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(track.shownOffsetMs(), 0);
    drag(&track, -100000); // to the left: stops at the music's length
    EXPECT_EQ(track.shownOffsetMs(), 9000);
}

TEST(WaveformPaint, aFullPeakSpansTheHeightAndLongTracksDrawOnlyWhatShows)
{
    QImage image(100, 50, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        waveform::paintWave(p, QSizeF(100, 50), QList<int>{32768, 0}, 0, WaveTrackMode::voice, Qt::black);
    }
    // 32768 is a full peak, so its line must reach both the top row and the bottom row of the 50.
    EXPECT_GT(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(image.pixel(0, 49)), 0);
    EXPECT_EQ(qAlpha(image.pixel(2, 25)), 0); // a zero peak draws a zero-length line

    const QList<int> hour(3600 * 50, 12000);
    QImage wide(600, 50, QImage::Format_ARGB32);
    QPainter p(&wide);
    // At 1.5 px per peak, 600 px hold 400 peaks, and one more may be cut by an edge. The track has
    // 180000, so drawing work must depend on the width and not on the length.
    const int bound = static_cast<int>(std::ceil(600 / 1.5)) + 1;
    for (double offset : {0.0, 1000.0, 200000.0}) {
        EXPECT_LE(waveform::paintWave(p, QSizeF(600, 50), hour, offset, WaveTrackMode::bgm, Qt::black), bound);
        EXPECT_LE(waveform::paintWave(p, QSizeF(600, 50), hour, offset, WaveTrackMode::voice, Qt::black), bound);
    }
}

TEST(WaveformTexts, voiceAndMusicConfigurations)
{
    VoiceWaveTrack voice(tts(10), 65000, 1.0, {}, {});
    // The given delay is shown as it is, 65000 ms as 1:05, although a drag stops at the 10000
    // checked next.
    EXPECT_EQ(voice.offsetText(), QStringLiteral("延迟1:05"));
    EXPECT_EQ(voice.config().maxOffsetMs, 10000);
    int cancels = 0;
    BgmWaveTrack music(bgm(), 0, {}, {}, [&] { ++cancels; });
    EXPECT_EQ(music.offsetText(), QStringLiteral("跳过0:00"));
    QTest::mouseClick(music.cancelChip(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
}

// The corner texts sit on chips of their own: a loud waveform runs under
// them, never through their letters.
TEST(WaveformTexts, cornerTextsAreNotCrossedByTheWaveform)
{
    initAppResources();
    installTheme(AppTheme::lightTheme());
    // 400 peaks of 1.5 px make 600 px, wider than the strip, so the wave runs under both corner
    // texts and at full height.
    TtsResult loud = tts(10, 400);
    loud.peaks = QList<int>(400, 32768);
    VoiceWaveTrack voice(loud, 0, 1.0, {}, {});
    voice.resize(390, DraggableWaveTrack::kHeight);
    voice.show();
    const QImage shot = voice.grab().toImage();
    for (const char* name : {"waveOffset", "waveHint"}) {
        auto* label = voice.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        // Leaves out the edge of the chip, where its rounding or blending could let the wave's
        // colour through.
        const QRect inner = label->geometry().adjusted(4, 3, -4, -3);
        int green = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // A pixel counts as wave colour when its green exceeds its red by more than 40;
                // greyish text and chip pixels stay below that.
                green += c.green() - c.red() > 40;
            }
        EXPECT_EQ(green, 0) << name;
    }
}

// --- the frame: theme, resources, a page -----------------------------------

class ViewsFixture : public PreviewFixture {
protected:
    ViewsFixture()
    {
        initAppResources();
        installTheme(AppTheme::lightTheme());
        page.resize(390, 700);
        page.setProperty("routePage", true);
        page.show();
    }
    QWidget page;
};

// --- mix settings sheet -----------------------------------------------------

TEST_F(ViewsFixture, speedStepsStoreExactValuesAndEachKeyStepIsComplete)
{
    startEditing();
    // Four steps of 0.05 lead from 0.8 to 1.0. The comparison below is exact, so adding 0.05 to a
    // double again and again, with its rounding errors, would not be good enough.
    dubbing->updateSpeed(0.8);
    int completes = 0;
    // The page owns the sheet and deletes it, so the test does not.
    auto* sheet = new AudioSettingsSheet(ctx.container, [&] { ++completes; }, &page);
    sheet->show();
    auto* speed = sheet->findChild<QSlider*>(QStringLiteral("speedSlider"));
    ASSERT_NE(speed, nullptr);
    speed->setFocus();
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(speed, Qt::Key_Right);
    EXPECT_EQ(editingOf(dubbing->state())->mixParams.voiceSpeed, 1.0);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("speedSliderValue"))->text(), QStringLiteral("1.00x"));
    EXPECT_EQ(completes, 4);
}

TEST_F(ViewsFixture, aDragWritesEveryValueButCompletesOnceOnRelease)
{
    startEditing();
    int completes = 0;
    AudioSettingsSheet sheet(ctx.container, [&] { ++completes; });
    auto* volume = sheet.findChild<QSlider*>(QStringLiteral("voiceVolumeSlider"));
    QList<double> written;
    // The sheet is the context of the connection, so it ends with the sheet.
    QObject::connect(dubbing.get(), &DubbingNotifier::stateChanged, &sheet,
                     [&] { written.append(editingOf(dubbing->state())->mixParams.voiceVolume); });
    // Puts the slider into its dragging state without a mouse. Each setValue() is then a step of
    // one drag: 900 is written as 0.9, and five steps give five writes but no completion until the
    // slider is let go.
    volume->setSliderDown(true);
    for (int v = 900; v >= 500; v -= 100)
        volume->setValue(v);
    EXPECT_EQ(completes, 0);
    volume->setSliderDown(false);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(written, (QList<double>{0.9, 0.8, 0.7, 0.6, 0.5}));
}

// Holding a key or a press on the groove steps the slider many times but makes one change: one
// remix when it is let go.
TEST_F(ViewsFixture, aHeldKeyOrGroovePressCompletesOnceWhenLetGo)
{
    startEditing();
    int completes = 0;
    AudioSettingsSheet sheet(ctx.container, [&] { ++completes; });
    sheet.resize(390, 600);
    sheet.show();
    auto* volume = sheet.findChild<QSlider*>(QStringLiteral("voiceVolumeSlider"));
    ASSERT_NE(volume, nullptr);
    volume->setFocus();
    const int before = volume->value();
    for (int i = 0; i < 6; ++i) {
        // The first press is a real one and the later five are marked as auto-repeat. Each repeat
        // also brings a release marked the same way, as some platforms send it, and those must not
        // complete the change. Only the unmarked release after the loop does.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), i > 0);
        QApplication::sendEvent(volume, &press);
        if (i > 0) {
            QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(volume, &repeat);
        }
    }
    EXPECT_LT(volume->value(), before);
    EXPECT_EQ(completes, 0);
    QTest::keyRelease(volume, Qt::Key_Left);
    EXPECT_EQ(completes, 1);

    // A press on the groove, left of the handle, held while the slider pages towards it.
    volume->setValue(volume->maximum());
    completes = 0;
    const int top = volume->value();
    const QPoint groove(4, volume->height() / 2);
    QTest::mousePress(volume, Qt::LeftButton, {}, groove);
    // Falling by more than one page step means the slider has paged at least twice, so the press
    // is really repeating when the count is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return volume->value() < top - volume->pageStep(); }, 3000));
    EXPECT_EQ(completes, 0);
    QTest::mouseRelease(volume, Qt::LeftButton, {}, groove);
    EXPECT_EQ(completes, 1);
}

// A slider's value text shows while it is being moved, dragged or stepped
// from the keyboard; otherwise only the ends are labelled.
TEST_F(ViewsFixture, valueTextsShowOnlyWhileASliderIsMoved)
{
    startEditing();
    AudioSettingsSheet sheet(ctx.container, [] {});
    sheet.resize(390, 600);
    sheet.show();
    // Keyboard focus needs an active window, and the second half of the test depends on focus
    // moving between sliders.
    test::activate(&sheet);
    for (const char* name : {"speedSliderValue", "voiceVolumeSliderValue", "bgmVolumeSliderValue", "gapSliderValue"})
        EXPECT_FALSE(sheet.findChild<QLabel*>(QString::fromLatin1(name))->isVisible()) << name;

    auto* volume = sheet.findChild<QSlider*>(QStringLiteral("voiceVolumeSlider"));
    auto* value = sheet.findChild<QLabel*>(QStringLiteral("voiceVolumeSliderValue"));
    // The handle's place depends on the style, the range and the value, so the style is asked for
    // it. A press beside the handle would page the slider instead of starting a drag.
    QStyleOptionSlider option;
    option.initFrom(volume);
    option.orientation = Qt::Horizontal;
    option.minimum = volume->minimum();
    option.maximum = volume->maximum();
    option.sliderPosition = option.sliderValue = volume->value();
    const QPoint handle =
        volume->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, volume).center();
    QTest::mousePress(volume, Qt::LeftButton, {}, handle);
    ASSERT_TRUE(volume->isSliderDown());
    EXPECT_TRUE(value->isVisible());
    EXPECT_EQ(value->text(), QStringLiteral("100"));
    // Half the slider's width is far enough to change the text from 100, whatever the exact handle
    // size.
    QTest::mouseMove(volume, handle - QPoint(volume->width() / 2, 0));
    EXPECT_TRUE(value->isVisible());
    EXPECT_NE(value->text(), QStringLiteral("100"));
    QTest::mouseRelease(volume, Qt::LeftButton, {}, handle - QPoint(volume->width() / 2, 0));
    EXPECT_FALSE(value->isVisible());

    // From the keyboard: shown from the first step while the slider keeps the focus.
    auto* speed = sheet.findChild<QSlider*>(QStringLiteral("speedSlider"));
    auto* speedValue = sheet.findChild<QLabel*>(QStringLiteral("speedSliderValue"));
    // Arriving with Tab must not show the text; the first step does, from 1.00 to 1.05. Moving the
    // focus to another slider hides it again.
    speed->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(speedValue->isVisible());
    QTest::keyClick(speed, Qt::Key_Right);
    EXPECT_TRUE(speedValue->isVisible());
    EXPECT_EQ(speedValue->text(), QStringLiteral("1.05x"));
    volume->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(speedValue->isVisible());
}

TEST_F(ViewsFixture, theGapRowFollowsTheLoopAndShowsTemplateValuesAtTheirPlace)
{
    startEditing();
    MixParams params = editingOf(dubbing->state())->mixParams;
    // 2500 lies between whole seconds on purpose. The handle must stand at its exact place, 2500
    // of 30000 ms or one twelfth, while the text rounds it to 3s; moving the handle to the rounded
    // value would change a template's setting.
    params.voiceGapMs = 2500;
    dubbing->updateMixParams(params);
    int completes = 0;
    AudioSettingsSheet sheet(ctx.container, [&] { ++completes; });
    sheet.resize(390, 600);
    sheet.show();
    auto* gap = sheet.findChild<QSlider*>(QStringLiteral("gapSlider"));
    EXPECT_DOUBLE_EQ(double(gap->value()) / gap->maximum(), 1.0 / 12);
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("gapSliderValue"))->text(), QStringLiteral("3s"));
    auto* loop = sheet.findChild<QCheckBox*>(QStringLiteral("loopSwitch"));
    // The sheet sits on the bottom edge: hiding the row must not change its
    // height, or every slider above would move under the pointer.
    auto* speed = sheet.findChild<QSlider*>(QStringLiteral("speedSlider"));
    // Both measures are taken while the row shows, so they can be compared after the loop is
    // switched off.
    const int heightBefore = sheet.sizeHint().height();
    const int speedAt = speed->mapTo(&sheet, QPoint()).y();
    QTest::mouseClick(loop, Qt::LeftButton, {}, QPoint(loop->width() - 10, loop->height() / 2));
    EXPECT_FALSE(editingOf(dubbing->state())->mixParams.voiceLoopMode);
    EXPECT_EQ(completes, 1);
    EXPECT_FALSE(gap->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.sizeHint().height(), heightBefore);
    EXPECT_EQ(speed->mapTo(&sheet, QPoint()).y(), speedAt);
    EXPECT_EQ(editingOf(dubbing->state())->mixParams.voiceGapMs, 2500); // kept while hidden
}

TEST_F(ViewsFixture, aSettingsChangeRemixesOnlyWithASynthesisAndAScript)
{
    startEditing();
    serve(1.0);
    QString script = QStringLiteral("你好");
    // The script is read through the callback at the time of each remix, so changing the variable
    // below is enough to change what the mixin sees.
    PlaybackControlMixin mixin(ctx.container, &page, [&] { return script; });
    runTask(mixin.remixAfterSettingsChange());
    EXPECT_EQ(count(kMix), 0); // no synthesis yet

    runTask(orchestrator->togglePlay(false, script));
    // Playing synthesizes and mixes once. The settings change then adds a second mix but no second
    // synthesis, since the voice can be reused. The blank script at the end adds neither.
    ASSERT_EQ(count(kMix), 1);
    runTask(mixin.remixAfterSettingsChange());
    EXPECT_EQ(count(kMix), 2);
    EXPECT_EQ(count(kTts), 1);
    script = QStringLiteral("  ");
    runTask(mixin.remixAfterSettingsChange());
    EXPECT_EQ(count(kMix), 2);
}

// --- playback bar -----------------------------------------------------------

TEST(PlaybackBarTime, formats)
{
    EXPECT_EQ(PlaybackBar::formatTime(0), QStringLiteral("00:00"));
    // Milliseconds are cut off, not rounded, so 999 still shows zero seconds. There is no hour
    // field: an hour is 60:00.
    EXPECT_EQ(PlaybackBar::formatTime(999), QStringLiteral("00:00"));
    EXPECT_EQ(PlaybackBar::formatTime(12345), QStringLiteral("00:12"));
    EXPECT_EQ(PlaybackBar::formatTime(65000), QStringLiteral("01:05"));
    EXPECT_EQ(PlaybackBar::formatTime(3600000), QStringLiteral("60:00"));
}

TEST_F(ViewsFixture, theBarShowsTimesButtonsAndTheSpinner)
{
    int plays = 0;
    int downloads = 0;
    // The bar is made before editing starts, so everything checked below also shows that it
    // follows later changes of state. Two of the four actions are left empty.
    PlaybackBar bar(ctx.container, {[&] { ++plays; }, {}, [&] { ++downloads; }, {}}, &page);
    bar.resize(390, 90);
    bar.show();
    startEditing();
    EXPECT_FALSE(bar.timeRow()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.downloadButton()->isVisibleTo(&bar));
    EXPECT_TRUE(bar.playButton()->isVisibleTo(&bar));
    EXPECT_EQ(bar.speakerChip()->shownName(), QStringLiteral("晓晓"));

    // With a synthesis there is a length to show, 12345 ms as 00:12, and something to download,
    // even before the player has loaded anything.
    dubbing->setTtsResult(tts(10, 100, 12345));
    EXPECT_EQ(bar.totalTimeText(), QStringLiteral("00:12"));
    EXPECT_EQ(bar.currentTimeText(), QStringLiteral("00:00"));
    EXPECT_TRUE(bar.downloadButton()->isEnabled());
    EXPECT_FALSE(bar.shareButton()->isVisibleTo(&bar)); // the editor gives no share action
    QTest::mouseClick(bar.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(downloads, 1);

    // Processing disables the download and turns the play button busy; a click on it is then
    // swallowed, so no second play can start in the meantime. Once processing ends, the same click
    // counts.
    dubbing->setProcessing(true, QStringLiteral("语音合成中..."));
    EXPECT_FALSE(bar.downloadButton()->isEnabled());
    EXPECT_TRUE(bar.playButton()->isBusy());
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    EXPECT_EQ(plays, 0);
    dubbing->setProcessing(false, QString());
    EXPECT_FALSE(bar.playButton()->isBusy());
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    EXPECT_EQ(plays, 1);

    // A stream that has not buffered yet: the player is loading.
    auto stream = std::make_shared<ByteStream>();
    runTask(player->playStream(stream, 20000));
    EXPECT_EQ(player->state().status, PlayerStatus::loading);
    EXPECT_TRUE(bar.playButton()->isBusy());
    EXPECT_EQ(bar.totalTimeText(), QStringLiteral("00:20"));
}

TEST_F(ViewsFixture, aSeekDragShowsItsTimeAndSeeksOnRelease)
{
    startEditing();
    serve(20.0);
    PlaybackBar bar(ctx.container, {[] {}, {}, [] {}, {}}, &page);
    bar.resize(390, 90);
    bar.show();
    runTask(orchestrator->togglePlay(false, QStringLiteral("你好")));
    ASSERT_TRUE(waitStatus(PlayerStatus::playing));
    EXPECT_EQ(bar.totalTimeText(), QStringLiteral("00:20"));
    QSlider* slider = bar.seekSlider();
    slider->setSliderDown(true);
    // The slider counts in thousandths of the length, so 500 of 20 seconds is 00:10.
    slider->setValue(500);
    EXPECT_EQ(bar.currentTimeText(), QStringLiteral("00:10"));
    // Playback goes on during this wait. While the slider is held, its own value must win over the
    // player's position, or the handle would jump back under the finger.
    QTest::qWait(150); // position updates move neither the thumb nor the time
    EXPECT_EQ(slider->value(), 500);
    EXPECT_EQ(bar.currentTimeText(), QStringLiteral("00:10"));
    slider->setSliderDown(false);
    // Letting go clears the held value, so the bar follows the player again, and the seek has
    // already reached the player at 10000 ms.
    EXPECT_FALSE(bar.dragValue());
    EXPECT_EQ(player->state().position.count(), 10000);
}

// A press on the track jumps there, as the work player's slider does: holding it does not creep,
// and the release seeks once to the pressed point.
TEST_F(ViewsFixture, aPressOnTheSeekTrackJumpsToThePressedPoint)
{
    startEditing();
    serve(20.0);
    PlaybackBar bar(ctx.container, {[] {}, {}, [] {}, {}}, &page);
    bar.resize(390, 90);
    bar.show();
    runTask(orchestrator->togglePlay(false, QStringLiteral("你好")));
    ASSERT_TRUE(waitStatus(PlayerStatus::playing));
    QSlider* slider = bar.seekSlider();
    // Three quarters of the width should give about 750; the range below leaves room for the
    // handle's width, which takes a little from the track at each end.
    const QPoint at(slider->width() * 3 / 4, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    const int pressed = slider->value();
    EXPECT_GT(pressed, 700);
    EXPECT_LT(pressed, 800);
    EXPECT_EQ(bar.currentTimeText(), PlaybackBar::formatTime(std::lround(pressed / 1000.0 * 20000)));
    // Held: no page steps towards the press.
    EXPECT_FALSE(QTest::qWaitFor([&] { return slider->value() != pressed; }, 600));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
    EXPECT_FALSE(bar.dragValue());
    // The player keeps running after the seek, so its position may already be slightly past the
    // pressed point.
    EXPECT_NEAR(double(player->state().position.count()), pressed / 1000.0 * 20000, 60);
}

// The speaker chip shows the person while it has no picture, also when the avatar cannot be loaded.
TEST_F(ViewsFixture, theSpeakerChipFallsBackToThePersonWithoutAPicture)
{
    SpeakerChipButton chip;
    chip.resize(chip.sizeHint());
    Speaker speaker;
    speaker.id = 3;
    speaker.name = QStringLiteral("主播");
    // The picture cannot be fetched from here, so the chip has a URL but no image, as after a
    // failed load.
    speaker.avatarUrl = QStringLiteral("http://127.0.0.1:9/none.png");
    chip.setSpeaker(speaker);
    chip.show();
    const QImage shot = chip.grab().toImage();
    // The picture is a 30 px circle at the chip's left edge, so its middle is at 15. Going 11 px
    // left lands at 4, inside the circle but beside the person.
    const QPoint centre(15, chip.height() / 2);
    // The circle behind the person differs from the empty chip around it.
    EXPECT_NE(shot.pixelColor(centre.x() - 11, centre.y()), shot.pixelColor(chip.width() - 1, 0));
}

// A speaker without a picture looks the same wherever it is shown: the
// picker's rows, the editor's chips and the playback bar's chip draw the one
// stand-in, scaled to their size.
TEST_F(ViewsFixture, OneStandInForAMissingAvatarEverywhere)
{
    auto standIn = [](int size) {
        PersonAvatar avatar(size);
        avatar.show();
        return avatar.grab().toImage();
    };
    // Points on the circle's fill and on the person.
    auto expectSame = [](const QImage& shot, const QRect& circle, const QImage& expected, const char* where) {
        // The points are fractions of the circle, so one list serves each size. For 30 px, 0.12
        // lands on pixel 3 and 0.5 on the middle. The outermost edge is avoided, because there the
        // background blends in.
        for (const QPointF f : {QPointF(0.12, 0.5), QPointF(0.5, 0.5), QPointF(0.5, 0.35), QPointF(0.88, 0.5)}) {
            const QPoint at(qRound(f.x() * (circle.width() - 1)), qRound(f.y() * (circle.height() - 1)));
            EXPECT_EQ(shot.pixelColor(circle.topLeft() + at).rgb(), expected.pixelColor(at).rgb()) << where;
        }
    };
    Speaker speaker;
    speaker.id = 3;
    speaker.name = QStringLiteral("主播");

    SpeakerItemWidget row(speaker);
    row.resize(360, row.sizeHint().height());
    row.show();
    auto* rowAvatar = row.findChild<CircleImage*>(QStringLiteral("speakerAvatar"));
    ASSERT_NE(rowAvatar, nullptr);
    // The avatar's geometry is in its parent's coordinates, so it fits the row's picture as long
    // as the avatar sits directly in the row.
    expectSame(row.grab().toImage(), rowAvatar->geometry(), standIn(rowAvatar->width()), "speaker row");

    SpeakerChipButton chip;
    chip.resize(chip.sizeHint());
    chip.setSpeaker(speaker);
    chip.show();
    // The chip draws its picture itself and has no child to ask, so the place is worked out: 30 px
    // wide, at the left edge, centred in the height.
    expectSame(chip.grab().toImage(), QRect(0, (chip.height() - 30) / 2, 30, 30), standIn(30), "playback bar chip");
}

// Names and messages from the server are shown as they are, never as markup.
TEST_F(ViewsFixture, ServerTextsAreShownAsPlainText)
{
    const QString markup = QStringLiteral("<b>粗</b><img src=\"x.png\">");
    // Finds labels by the markup in their text and checks the format of each. The number found is
    // returned because a widget that showed the text nowhere would otherwise pass without a single
    // check. QLabel's default format would detect the tags and render them.
    auto plainWherever = [&](QWidget* root) {
        int found = 0;
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (!label->text().contains(QStringLiteral("<b>")))
                continue;
            ++found;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
        return found;
    };
    Speaker speaker;
    speaker.id = 5;
    speaker.name = markup;
    speaker.description = markup;
    SpeakerItemWidget item(speaker);
    // Name and description each have a label of their own, so two must be found.
    EXPECT_EQ(plainWherever(&item), 2);

    BgmResult music = bgm();
    music.bgmName = markup;
    BgmWaveTrack track(music, 0, {}, {}, [] {});
    track.resize(390, DraggableWaveTrack::kHeight);
    track.show();
    EXPECT_EQ(plainWherever(&track), 1);

    startEditing();
    ProcessingDialog dialog(ctx.container, nullptr, [] {});
    dubbing->setProcessing(true, markup);
    // The message is waited for, since the dialog need not take it over at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.message() == markup; }, 3000));
    EXPECT_EQ(plainWherever(&dialog), 1);
}

TEST_F(ViewsFixture, timeDigitsKeepTheirPlaces)
{
    TabularTimeLabel a;
    TabularTimeLabel b;
    // 1 is narrow and 8 is wide in most fonts, so equal positions show that each digit has a fixed
    // cell and a running time does not jitter.
    a.setText(QStringLiteral("11:11"));
    b.setText(QStringLiteral("08:48"));
    EXPECT_EQ(a.cellPositions(), b.cellPositions());
}

// --- app bar and speaker bar ------------------------------------------------

QJsonObject speakerJson(qint64 id)
{
    return {{"id", id}, {"name", QStringLiteral("主播%1").arg(id)}};
}

class SpeakerBarTest : public ViewsFixture {
protected:
    // Ids run from 1 to `count` in list order, so the chip at index 2 is speaker 3 and the tenth
    // speaker has nine chips before it.
    void serveSpeakers(int count)
    {
        ctx.backend.onJson("GET", QStringLiteral("/api/v1/speakers/categories"), 200,
                           QJsonArray{QJsonObject{{"id", "hot"}, {"name", QStringLiteral("热门")}}});
        QJsonArray all;
        for (int id = 1; id <= count; ++id)
            all.append(speakerJson(id));
        onCursorPages(ctx.backend, QStringLiteral("/api/v1/speakers"), all);
    }
};

TEST_F(SpeakerBarTest, showsTheSkeletonUntilTheFirstPageThenTheChips)
{
    serveSpeakers(20);
    // Holding the request keeps the first page pending, so the skeleton can be checked without
    // racing the answer. The release then sends its own page of two speakers instead of the twenty
    // served, with a null cursor to say that no page follows.
    auto held = ctx.backend.hold("GET", QStringLiteral("/api/v1/speakers"));
    dubbing->initEditing(std::nullopt, QStringLiteral("你好"));
    QList<qint64> chosen;
    DubbingSpeakerBar bar(ctx.container, [&](const Speaker& s) { chosen.append(s.id); }, [] {}, true, &page);
    bar.resize(390, 72);
    bar.show();
    // The skeleton is checked only after the request has arrived, so it is seen during the load
    // and not merely before it.
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_TRUE(bar.isShowingSkeleton());
    held->releaseAll(FakeResponse::json(200, QJsonObject{{"data", QJsonArray{speakerJson(1), speakerJson(2)}},
                                                         {"pagination", QJsonObject{{"next_cursor", QJsonValue()}}}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.isShowingSkeleton(); }, 5000));
    ASSERT_EQ(bar.chips().size(), 2);
    // The selection goes through the notifier and the bar has to follow it. The click on that chip
    // must then choose nothing, while the one beside it reports speaker 2.
    dubbing->updateSpeaker(bar.chips().first()->speaker());
    ASSERT_TRUE(bar.chips().first()->isSelected());
    QTest::mouseClick(bar.chips().first(), Qt::LeftButton);
    EXPECT_TRUE(chosen.isEmpty()); // the selected chip does nothing
    QTest::mouseClick(bar.chips().at(1), Qt::LeftButton);
    EXPECT_EQ(chosen, QList<qint64>{2});
}

TEST_F(SpeakerBarTest, scrollsTheTenthChipToTheMiddleAndIsInertInFreeRevision)
{
    serveSpeakers(20);
    startEditing();
    // The categories and the speakers are loaded before the bar exists, so it can show its chips
    // from the start and the test can concentrate on scrolling.
    runTask(ctx.container.read(speakerProvider)->loadCategories());
    runTask(ctx.container.read(speakerProvider)->loadSpeakers(QStringLiteral("hot")));
    int chooses = 0;
    QList<qint64> chosen;
    DubbingSpeakerBar bar(ctx.container, [&](const Speaker& s) { chosen.append(s.id); }, [&] { ++chooses; }, true,
                          &page);
    bar.resize(390, 72);
    bar.show();
    // Lets the layout settle, since the viewport's width and the scroll range are read from it
    // below.
    QTest::qWait(50);
    Speaker tenth = *ctx.container.read(speakerProvider)->state().speaker(10);
    dubbing->updateSpeaker(tenth);
    const int viewport = bar.scrollArea()->viewport()->width();
    // Nine chips of 60 px stand before the tenth and 30 is half of its own width, so its middle is
    // at 570. Half the viewport is taken off to centre it: with 300 px that gives 420. The clamp
    // covers chips near the ends, which cannot reach the middle.
    const int expected = std::clamp(9 * 60 - viewport / 2 + 30, 0, bar.scrollArea()->horizontalScrollBar()->maximum());
    // The scroll position is polled because the bar may take a while to get there; targetOffset()
    // gives the end it is heading for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.scrollArea()->horizontalScrollBar()->value() == expected; }, 5000));
    EXPECT_EQ(bar.targetOffset(), expected);

    // Disabling must silence both the chips and the choose button. The third chip is clicked
    // because it is not selected, so the rule that a selected chip does nothing cannot explain the
    // silence.
    bar.setBarEnabled(false);
    QTest::mouseClick(bar.chips().at(2), Qt::LeftButton);
    QTest::mouseClick(bar.chooseButton(), Qt::LeftButton);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(chooses, 0);
    int fullOpacity = 0;
    for (auto* chip : bar.chips())
        fullOpacity += chip->isChipEnabled() ? 1 : 0;
    EXPECT_EQ(fullOpacity, 1); // only the selected chip
}

TEST_F(ViewsFixture, theAppBarCallsBackAndHelp)
{
    int backs = 0;
    int helps = 0;
    DubbingAppBar bar([&] { ++backs; }, [&] { ++helps; }, &page);
    bar.show();
    EXPECT_EQ(bar.height(), 56);
    // The spoken name is checked for the back button, while the help button is checked by its
    // visible text.
    EXPECT_EQ(bar.backButton()->accessibleName(), QStringLiteral("返回"));
    QTest::mouseClick(bar.backButton(), Qt::LeftButton);
    QTest::mouseClick(bar.helpButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(helps, 1);
    EXPECT_EQ(bar.helpButton()->text(), QStringLiteral("使用教程"));
}

} // namespace
