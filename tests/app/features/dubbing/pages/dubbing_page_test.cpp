// The editor page over the development API on a fake backend and the real
// audio engine (null output): opening, leaving with or without a draft, and
// the export road, driven by clicks on the page's own controls.

#include "api_traffic.h"
#include "accessibility_walk.h"
#include "widget_lookup.h"
#include "fake_backend/backend_test_context.h"
#include "fake_backend/dubbing_routes.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"
#include "scripted_store/manual_clock.h"

#include "dev_api.h"
#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/models/dubbing_edit_entry.h"
#include "features/dubbing/pages/correction_page.h"
#include "features/dubbing/pages/dubbing_page.h"
#include "features/dubbing/pages/select_music_page.h"
#include "features/dubbing/providers/audio_player_provider.h"
#include "features/profile/pages/my_works_page.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/playback_orchestrator.h"
#include "features/dubbing/services/dubbing_api_service.h"
#include "features/dubbing/widgets/dubbing_app_bar.h"
#include "features/dubbing/widgets/dubbing_speaker_bar.h"
#include "features/dubbing/widgets/export_progress_dialog.h"
#include "features/dubbing/widgets/icon_text_button.h"
#include "features/dubbing/widgets/pause_insert_bar.h"
#include "features/dubbing/widgets/playback_bar.h"
#include "features/dubbing/widgets/text_input_area.h"
#include "features/dubbing/widgets/waveform/bgm_wave_track.h"
#include "features/dubbing/widgets/waveform/voice_wave_track.h"
#include "features/profile/models/draft_param.h"
#include "features/profile/services/work_api_service.h"
#include "shared/core/router/app_router.h"
#include "platform/window_close_guard.h"
#include "shared/providers/global_providers.h"
#include "shared/services/audio_engine.h"
#include "shared/services/toast_service.h"
#include "shared/services/ui_clock.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/host_toast_service.h"
#include "shared/widgets/input_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/theme_installer.h"
#include "shared/widgets/toast.h"
#include "utils/text_editing_controller.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kExport = QStringLiteral("/api/v1/dubbing/export");
const QString kWorks = QStringLiteral("/api/v1/dubbing-works");
const QString kSpeakers = QStringLiteral("/api/v1/speakers");
const FakeHeaders kSse{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};

class RecordingToasts : public ToastService {
public:
    using ToastService::show;
    void show(const QString& text, std::chrono::milliseconds) override { shown.append(text); }
    QStringList shown;
};

QByteArray progress(const char* step, int percent)
{
    return sseEvent(QStringLiteral("progress"), QJsonObject{{"step", QLatin1String(step)},
                                                            {"percent", percent},
                                                            {"message", QStringLiteral("进行中")}});
}

// Typing as a user does: ASCII from the keyboard, the rest committed by the input method.
void typeText(QWidget* w, const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 128) {
            QTest::keyClick(w, char(ch.unicode()));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(ch));
            QApplication::sendEvent(w, &commit);
        }
    }
}

QByteArray done(const QString& workId) { return sseEvent(QStringLiteral("done"), QJsonObject{{"work_id", workId}}); }

// The application's router in a window over the development API, the real
// audio engine without a device, and toasts recorded.
class EditorFrame : public ::testing::Test {
protected:
    EditorFrame() : EditorFrame(devbackend::DevApiOptions{}) {}
    explicit EditorFrame(devbackend::DevApiOptions options)
        : frame(std::in_place, ctx, [this](Container& c) {
              installTheme(AppTheme::lightTheme());
              c.overrideWithValue<ToastService>(toastServiceProvider, toasts);
          })
    {
        options.useEspeak = false;
        options.eventIntervalMs = 5;
        api = std::make_unique<devbackend::DevApi>(ctx.backend, options);

        frame->attach();
        router->go(QStringLiteral("/home"));
        auth = ctx.container.read(authProvider);
        runTask(auth->initialized());
        dubbing = ctx.container.read(dubbingProvider);
    }
    ~EditorFrame() override
    {
        router->go(QStringLiteral("/home"));
        waitForPostedEvents(2); // the closed editor goes away on the event loop
        dubbing.reset();
        ctx.container.invalidate(playbackOrchestratorProvider);
        ctx.container.invalidate(audioPlayerProvider);
        ctx.container.invalidate(audioPlayerServiceProvider);
        frame.reset();
        engine->deinit();
        QCoreApplication::processEvents();
    }

    void SetUp() override { ASSERT_TRUE(engine->isAvailable()); }

    void signIn() { runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456"))); }

    // Pushes the editor; its result lands in `result` once it is closed.
    DubbingPage* open(std::any extra = {}, bool waitEditing = true)
    {
        auto run = [](AppRouter* r, std::any extra, std::optional<std::any>* out) -> QCoro::Task<> {
            RouteArgs args;
            args.extra = std::move(extra);
            QCoro::Task<std::any> pushed = r->push(QStringLiteral("dubbing"), std::move(args));
            *out = co_await std::move(pushed);
        };
        result.reset();
        const quint64 before = dubbing->generation();
        run(router, std::move(extra), &result);
        page = qobject_cast<DubbingPage*>(router->topPage());
        // Opened anew: reset, then a new editing state.
        if (page && waitEditing)
            EXPECT_TRUE(QTest::qWaitFor([&] { return dubbing->generation() >= before + 2 && editing(); }, 10000));
        return page;
    }

    const DubbingStateEditing* editing() const { return editingOf(dubbing->state()); }

    void type(const QString& text)
    {
        auto* editor = page->textArea()->editor();
        editor->setFocus();
        typeText(editor, text);
    }

    // A preview played through the play button, until it plays.
    void preview()
    {
        auto player = ctx.container.read(audioPlayerProvider);
        if (player->state().status == PlayerStatus::playing) { // the first tap pauses
            QTest::mouseClick(page->playbackBar()->playButton(), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return player->state().status != PlayerStatus::playing; }, 5000));
        }
        QTest::mouseClick(page->playbackBar()->playButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->state().status == PlayerStatus::playing; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) == nullptr; }, 5000));
    }

    OverlayDialog* waitDialog()
    {
        (void)QTest::qWaitFor([&] { return OverlayDialog::topmost(page) != nullptr; }, 5000);
        return OverlayDialog::topmost(page);
    }
    // Clicks the button `name` of the dialog on top of the editor.
    void answer(const QString& name)
    {
        OverlayDialog* dialog = waitDialog();
        ASSERT_NE(dialog, nullptr) << name.toStdString();
        auto* button = dialog->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The title dialog: the title typed over the default, then "确定".
    void enterTitle(const QString& title)
    {
        OverlayDialog* dialog = waitDialog();
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("titleField"));
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        typeText(field, title);
        answer(QStringLiteral("confirmButton"));
    }
    void clickDownload() { QTest::mouseClick(page->playbackBar()->downloadButton(), Qt::LeftButton); }
    // A new editor exports "早安" with the music at `volume`, titled as its text.
    void exportWithTheMusicAt(double volume)
    {
        ASSERT_NE(open(), nullptr);
        type(QStringLiteral("早安"));
        MixParams louder = editing()->mixParams;
        louder.bgmVolume = volume;
        dubbing->updateMixParams(louder);
        preview();
        clickDownload();
        enterTitle(QStringLiteral("早安"));
        answer(QStringLiteral("confirmButton"));
    }
    bool toasted(const QString& text, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return toasts->shown.contains(text); }, ms);
    }
    QList<QJsonObject> posted(const QString& path)
    {
        QList<QJsonObject> out;
        for (const RecordedRequest& r : ctx.backend.requests(path))
            if (r.method == "POST")
                out.append(r.json());
        return out;
    }
    int speakerDetailRequests() const
    {
        int n = 0;
        for (const RecordedRequest& r : ctx.backend.requests(kSpeakers))
            n += r.query.hasQueryItem(QStringLiteral("ids")) ? 1 : 0;
        return n;
    }
    bool closed() const { return result.has_value(); }
    // Leaving sent exactly one record of `status` with `script` (null: nothing was sent).
    void expectLeavingRecord(const char* status, const char* script)
    {
        const QList<QJsonObject> records = posted(kWorks);
        if (!status) {
            EXPECT_TRUE(records.isEmpty());
            return;
        }
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].value("status").toString(), QString::fromLatin1(status));
        EXPECT_EQ(records[0].value("param").toObject().value("text").toString(), QString::fromUtf8(script));
    }
    // The pauses between looks for a broken export's work end at once,
    // unless the test holds them.
    std::shared_ptr<ManualUiClock> useManualClock()
    {
        auto clock = std::make_shared<ManualUiClock>();
        ctx.container.overrideWithValue<UiClock>(uiClockProvider, clock);
        return clock;
    }
    // What the host asks before the window closes.
    bool mayCloseWindow()
    {
        auto* guard = ctx.container.read(pluginRegistryProvider)->get<WindowCloseGuard>(WindowCloseGuard::key);
        return !guard || guard->mayCloseWindow();
    }
    // A signed-in editor's export is under way, its answer held open at
    // "saving" in `exchange`, when the window is asked to close: the close
    // question it shows (none when a step did not come).
    QPointer<OverlayDialog> askToCloseDuringAnExport(FakeExchangePtr& exchange)
    {
        signIn();
        test::activate(window);
        ctx.backend.on("POST", kExport, [&exchange](const FakeExchangePtr& ex) {
            exchange = ex;
            ex->startChunked(200, kSse);
        });
        exportWithTheMusicAt(0.8);
        if (!QTest::qWaitFor([&] { return exchange != nullptr; }, 8000))
            return nullptr;
        exchange->sendChunk(progress("saving", 95));
        if (!QTest::qWaitFor([&] { return std::holds_alternative<DubbingStateExporting>(dubbing->state()); }, 5000))
            return nullptr;
        EXPECT_FALSE(mayCloseWindow());
        if (!QTest::qWaitFor([&] { return OverlayDialog::topmost(window) != nullptr; }, 5000))
            return nullptr;
        return OverlayDialog::topmost(window);
    }

    static std::shared_ptr<AudioEngine> startEngine()
    {
        std::shared_ptr<AudioEngine> engine(&AudioEngine::instance(), [](AudioEngine*) {});
        engine->init(48000, 2, 480, VAE_INIT_NULL_OUTPUT);
        return engine;
    }

    std::shared_ptr<AudioEngine> engine = startEngine();
    BackendTestContext ctx;
    std::unique_ptr<devbackend::DevApi> api;
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    // Closed before the engine stops.
    std::optional<FrameFixture> frame;
    QWidget* window = &frame->window();
    AppRouter* router = &frame->router();
    std::shared_ptr<AuthNotifier> auth;
    std::shared_ptr<DubbingNotifier> dubbing;
    QPointer<DubbingPage> page;
    std::optional<std::any> result;
};

TemplateParam param(const QString& text)
{
    TemplateParam p;
    p.text = text;
    return p;
}

} // namespace

// --- opening ------------------------------------------------------------------

TEST_F(EditorFrame, NewDubbingTakesTheDefaultSpeakerAndKeepsWhatWasTypedMeanwhile)
{
    // The categories are held, so the default speaker is still loading while the user types.
    auto held = ctx.backend.hold("GET", QStringLiteral("/api/v1/speakers/categories"));
    ASSERT_NE(open({}, false), nullptr);
    ASSERT_TRUE(held->waitFor(1));
    type(QStringLiteral("早上好"));
    EXPECT_EQ(editing(), nullptr);
    held->releaseAll(FakeResponse::json(200, QJsonArray{QJsonObject{{"id", "hot"}, {"name", QStringLiteral("热门")}}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() != nullptr; }, 10000));

    EXPECT_EQ(editing()->text, QStringLiteral("早上好"));
    ASSERT_TRUE(editing()->speaker);
    EXPECT_EQ(editing()->speaker->id, 1);
    EXPECT_EQ(editing()->mixParams, MixParams::initial());
    EXPECT_FALSE(editing()->draftId);
    EXPECT_EQ(page->textLength(), 3);
    EXPECT_EQ(page->textArea()->wordCount(), 3);
}

TEST_F(EditorFrame, ATemplateOpensInTheScriptFormatWithItsOwnMixDefaults)
{
    // SSML shown with its marks; no speaker id: nothing is asked for; no mix values: the template defaults.
    Template t{QStringLiteral("t9"), 0,
               param(QStringLiteral("<speak>你好<break time=\"1.5s\"/>银<phoneme alphabet=\"py\" ph=\"hang2\">行"
                                    "</phoneme></speak>"))};
    ASSERT_NE(open(t), nullptr);
    EXPECT_EQ(page->textController()->text(), QStringLiteral("你好[1.5秒]银行[=hang2]"));
    EXPECT_EQ(editing()->text, QStringLiteral("你好[1.5秒]银行[=hang2]"));
    EXPECT_FALSE(editing()->speaker);
    EXPECT_EQ(speakerDetailRequests(), 0);
    const MixParams& mix = editing()->mixParams;
    EXPECT_EQ(mix.bgmVolume, 0.5);
    EXPECT_FALSE(mix.voiceLoopMode);
    EXPECT_EQ(mix.voiceGapMs, 3000);
    EXPECT_FALSE(mix.bgmVolumeDown);
    EXPECT_EQ(mix.voiceSpeed, 1.0);
    EXPECT_EQ(mix.voiceDelayMs, 0);
    EXPECT_EQ(mix.bgmStartMs, 0);
}

TEST_F(EditorFrame, ADraftKeepsItsIdTextAndPendingMusicAFinishedWorkGivesNoDraftId)
{
    TemplateParam p = param(QStringLiteral("草稿[0.3秒]内容"));
    p.speakerId = 2;
    p.bgmUrl = QStringLiteral("https://cdn.example/m1.mp3");
    p.bgmName = QStringLiteral("晨光");
    p.bgmVolume = 0.3;
    ASSERT_NE(open(Work{QStringLiteral("d7"), QStringLiteral("unsaved"), p, {}, {}}), nullptr);
    EXPECT_EQ(page->textController()->text(), QStringLiteral("草稿[0.3秒]内容"));
    EXPECT_EQ(editing()->draftId, QStringLiteral("d7"));
    ASSERT_TRUE(editing()->speaker);
    EXPECT_EQ(editing()->speaker->id, 2);
    EXPECT_EQ(editing()->pendingBgmUrl, QStringLiteral("https://cdn.example/m1.mp3"));
    EXPECT_EQ(editing()->pendingBgmName, QStringLiteral("晨光"));
    EXPECT_EQ(editing()->mixParams.bgmVolume, 0.3);
    EXPECT_FALSE(page->waveformArea()->isVisible());
    router->go(QStringLiteral("/home"));

    // A finished work, reopened as a template: no draft id.
    TemplateParam w = param(QStringLiteral("<speak>作品</speak>"));
    w.speakerId = 0;
    ASSERT_NE(open(DubbingEditEntry{Work{QStringLiteral("w3"), QStringLiteral("completed"), w, {}, {}},
                                    DubbingEditMode::template_}),
              nullptr);
    EXPECT_FALSE(editing()->draftId);
    EXPECT_EQ(editing()->text, QStringLiteral("作品"));
    EXPECT_FALSE(editing()->speaker);
    EXPECT_FALSE(page->isFreeRevision());
    ASSERT_NE(page->pauseBar(), nullptr);
}

// --- bottom bar: templates, music, corrections -------------------------------

TEST_F(EditorFrame, ATemplateFromTheLibraryReplacesScriptSpeakerMixAndMusic)
{
    signIn();
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("旧稿"));
    dubbing->setPendingBgm(QStringLiteral("https://cdn.example/old.mp3"), QStringLiteral("旧曲"));
    const QString draftBefore = editing()->draftId.value_or(QString());
    QTest::mouseClick(page->bottomItem(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("templates"); }, 5000));
    TemplateParam p = param(QStringLiteral("<speak>新品上市</speak>"));
    p.speakerId = 6;
    p.voiceDelayTime = 500;
    router->pop(Template{QStringLiteral("t1"), 0, p});

    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() && editing()->speaker && editing()->speaker->id == 6; }, 8000));
    EXPECT_EQ(page->textController()->text(), QStringLiteral("新品上市"));
    EXPECT_EQ(editing()->mixParams.voiceDelayMs, 500);
    EXPECT_FALSE(editing()->pendingBgmUrl); // a template without music removes the current one
    EXPECT_FALSE(editing()->bgmResult);
    EXPECT_EQ(editing()->draftId.value_or(QString()), draftBefore);
    // The new dubbing is previewed at once.
    auto player = ctx.container.read(audioPlayerProvider);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->state().status == PlayerStatus::playing; }, 20000));
}

TEST_F(EditorFrame, MusicFromThePickerKeepsTheStartOnlyForTheSameTrackAndNoMusicRemovesIt)
{
    signIn();
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("你好"));
    BgmResult analysed;
    analysed.bgmId = QStringLiteral("b1");
    analysed.bgmUrl = QStringLiteral("https://cdn.example/a.mp3");
    analysed.bgmName = QStringLiteral("晨光");
    dubbing->setBgmResult(analysed);
    MixParams mix = editing()->mixParams;
    mix.bgmStartMs = 5000;
    dubbing->updateMixParams(mix);

    // The chosen track is pending, or already analysed by the preview that follows.
    auto holds = [&](const QString& url) {
        return editing() && ((editing()->pendingBgmUrl == url) || (editing()->bgmResult && editing()->bgmResult->bgmUrl == url));
    };
    auto choose = [&](const SelectMusicResult& chosen) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) == nullptr; }, 20000));
        QTest::mouseClick(page->bottomItem(1), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("musicPicker"); }, 5000));
        router->pop(chosen);
        ASSERT_TRUE(QTest::qWaitFor([&] { return router->topPage() == page.data(); }, 5000));
    };
    choose({QStringLiteral("晨光"), analysed.bgmUrl});
    // Marked pending again: the preview that follows analyses it anew.
    ASSERT_TRUE(ctx.backend.waitForRequests(QStringLiteral("/api/v1/dubbing/bgm"), 1, 8000));
    EXPECT_EQ(editing()->mixParams.bgmStartMs, 5000);

    const QString other = QStringLiteral("https://cdn.example/b.mp3");
    choose({QStringLiteral("夜曲"), other});
    ASSERT_TRUE(QTest::qWaitFor([&] { return holds(other); }, 5000));
    EXPECT_EQ(editing()->mixParams.bgmStartMs, 0);

    choose(SelectMusicResult::noMusic());
    EXPECT_TRUE(QTest::qWaitFor([&] { return editing() && !editing()->pendingBgmUrl && !editing()->bgmResult; }, 5000));
}

TEST_F(EditorFrame, TheCorrectionPageGetsTheScriptAndOnlyAChangedTextComesBack)
{
    signIn();
    ASSERT_NE(open(), nullptr);
    QTest::mouseClick(page->bottomItem(2), Qt::LeftButton);
    EXPECT_TRUE(toasted(QStringLiteral("请输入配音内容")));
    EXPECT_EQ(router->topPage(), page.data());

    type(QStringLiteral("银行"));
    QTest::mouseClick(page->bottomItem(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("textCorrection"); }, 5000));
    auto* correction = qobject_cast<CorrectionPage*>(router->topPage());
    ASSERT_NE(correction, nullptr);
    EXPECT_EQ(correction->correctedText(), QStringLiteral("银行"));
    router->pop(QStringLiteral("银行")); // unchanged: no preview
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->topPage() == page.data(); }, 5000));
    ASSERT_TRUE(ApiTraffic(ctx.container).settle()); // the editor has taken the answer up
    EXPECT_EQ(ctx.backend.requestCount(QStringLiteral("/api/v1/dubbing/tts")), 0);

    QTest::mouseClick(page->bottomItem(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("textCorrection"); }, 5000));
    router->pop(QStringLiteral("银行[=hang2]"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() && editing()->text == QStringLiteral("银行[=hang2]"); }, 5000));
    EXPECT_EQ(page->textController()->text(), QStringLiteral("银行[=hang2]"));
    EXPECT_TRUE(ctx.backend.waitForRequests(QStringLiteral("/api/v1/dubbing/tts"), 1, 8000));
    auto player = ctx.container.read(audioPlayerProvider);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->state().status == PlayerStatus::playing; }, 20000));
}

// --- waveform strips -------------------------------------------------------------

TEST_F(EditorFrame, DraggingEitherStripSetsItsDelayAndTheRebuildItCausesKeepsTheEditor)
{
    signIn();
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("你好世界"));
    preview();
    ASSERT_TRUE(editing() && editing()->ttsResult);
    BgmResult music;
    music.bgmId = QStringLiteral("b1");
    music.bgmUrl = QStringLiteral("https://cdn.example/a.mp3");
    music.bgmName = QStringLiteral("晨光");
    music.peaks = QList<int>(600, 12000);
    music.peaksPerSecond = 10;
    music.durationMs = 60000;
    dubbing->setBgmResult(music);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->waveformArea()->isVisible(); }, 5000));
    auto* voice = page->waveformArea()->findChild<VoiceWaveTrack*>();
    auto* bgm = page->waveformArea()->findChild<BgmWaveTrack*>();
    ASSERT_TRUE(voice && bgm);

    // A press, a drag to the right and the release, as the mouse does it. Each release changes the mix,
    // which rebuilds the strips from the new state while the strip's own callback is still running.
    auto drag = [](QWidget* strip) {
        const QPoint from(strip->width() / 2, strip->height() / 2);
        QTest::mousePress(strip, Qt::LeftButton, {}, from);
        for (int dx = 10; dx <= 60; dx += 10) {
            QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(dx, 0)), strip->mapToGlobal(QPointF(from + QPoint(dx, 0))),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(strip, &move);
        }
        QTest::mouseRelease(strip, Qt::LeftButton, {}, from + QPoint(60, 0));
    };
    drag(voice);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() && editing()->mixParams.voiceDelayMs > 0; }, 5000));
    EXPECT_EQ(voice->config().offsetMs, editing()->mixParams.voiceDelayMs);
    // The music strip moves the other way: dragging right brings its start back, so it starts further in first.
    MixParams mix = editing()->mixParams;
    mix.bgmStartMs = 20000;
    dubbing->updateMixParams(mix);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bgm->config().offsetMs == 20000; }, 5000));
    drag(bgm);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() && editing()->mixParams.bgmStartMs < 20000; }, 5000));
    EXPECT_EQ(bgm->config().offsetMs, editing()->mixParams.bgmStartMs);
    EXPECT_TRUE(router->isOnStack(page));
    EXPECT_EQ(editing()->text, QStringLiteral("你好世界"));
}

TEST_F(EditorFrame, BarButtonsAreNamedAndPressedByTheirAccessibleAction)
{
    ASSERT_NE(open(), nullptr);
    const QStringList labels{QStringLiteral("找模板"), QStringLiteral("选音乐"), QStringLiteral("改多音字"),
                             QStringLiteral("音频设置")};
    for (int i = 0; i < 4; ++i) {
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(page->bottomItem(i));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::Button);
        EXPECT_EQ(item->text(QAccessible::Name), labels[i]);
        EXPECT_NE(page->bottomItem(i)->focusPolicy() & Qt::TabFocus, 0);
    }
    // An assistive tool's press (an animated click) reaches the page: the mix settings open.
    QAccessibleInterface* settings = QAccessible::queryAccessibleInterface(page->bottomItem(3));
    settings->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) != nullptr; }, 10000));
}

// --- the keyboard and assistive technology ----------------------------------

// A keyboard user opens the editor from "新建配音", walks every control of it
// (and nothing of the page below), writes with pauses, previews, and leaves
// back to "新建配音".
TEST_F(EditorFrame, TheKeyboardAloneWritesPreviewsAndLeaves)
{
    signIn();
    test::activate(window);
    QWidget* shell = router->topPage();
    auto* centre = shell->findChild<QAbstractButton*>(QStringLiteral("centreButton"));
    ASSERT_NE(centre, nullptr);
    centre->setFocus();
    test::pressKey(Qt::Key_Return);
    page = qobject_cast<DubbingPage*>(router->topPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() != nullptr; }, 10000));
    EXPECT_TRUE(shell->isHidden());

    // Tab and Shift+Tab walk the editor's named controls, the script field included.
    QStringList names;
    const QList<QWidget*> stops = test::tabChain();
    for (QWidget* w : stops) {
        EXPECT_TRUE(page->isAncestorOf(w)) << w->metaObject()->className();
        names << test::accessibleNameOf(w);
        EXPECT_FALSE(names.last().isEmpty()) << w->metaObject()->className();
    }
    for (const char* expected :
         {"返回", "使用教程", "选主播", "配音文案", "不要停", "停0.3秒", "试听", "找模板", "选音乐", "改多音字", "音频设置"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected << " in " << names.join(u',').toStdString();
    EXPECT_EQ(test::tabChain(false).size(), stops.size());

    // Tab and Ctrl+Tab move on from the script field; no tab is typed.
    QPlainTextEdit* editor = page->textArea()->editor();
    editor->setFocus();
    typeText(editor, QStringLiteral("你好世界"));
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        editor->setFocus();
        test::pressKey(Qt::Key_Tab, mods);
        EXPECT_NE(QApplication::focusWidget(), editor);
        EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget()));
    }
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("你好世界"));

    // The pause buttons are reached from the field and put the pause at its cursor.
    editor->setFocus();
    ASSERT_TRUE(test::tabTo(QStringLiteral("停0.3秒")));
    test::pressKey(Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("你好世界[0.3秒]"));

    // Enter on "试听" plays the preview; the slider reads its position and length.
    ASSERT_TRUE(test::tabTo(QStringLiteral("试听")));
    test::pressKey(Qt::Key_Return);
    auto player = ctx.container.read(audioPlayerProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->state().status == PlayerStatus::playing; }, 20000));
    // The processing dialog gives the keyboard back to the button it came from.
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) == nullptr; }, 5000));
    EXPECT_EQ(test::accessibleNameOf(QApplication::focusWidget()), QStringLiteral("试听"));
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(page->playbackBar()->seekSlider());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("播放进度"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d / \\d\\d:\\d\\d$"))
                    .match(slider->text(QAccessible::Value))
                    .hasMatch())
        << slider->text(QAccessible::Value).toStdString();
    EXPECT_EQ(slider->text(QAccessible::Value),
              page->playbackBar()->currentTimeText() + QStringLiteral(" / ") + page->playbackBar()->totalTimeText());
    ASSERT_NE(slider->valueInterface(), nullptr);
    EXPECT_EQ(slider->valueInterface()->maximumValue().toInt(), PlaybackBar::kSeekScale);
    ASSERT_TRUE(test::tabTo(QStringLiteral("下载")));

    // Escape asks whether to save; "直接退出" by Enter closes, and the
    // keyboard is back on "新建配音".
    test::pressKey(Qt::Key_Escape);
    OverlayDialog* leaving = waitDialog();
    ASSERT_NE(leaving, nullptr);
    // While it asks, Tab goes round the dialog alone.
    for (bool forward : {true, false}) {
        for (QWidget* w : test::tabChain(forward))
            EXPECT_TRUE(leaving->isAncestorOf(w)) << w->metaObject()->className();
    }
    ASSERT_TRUE(test::tabTo(QStringLiteral("直接退出")));
    test::pressKey(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->depth() == 1; }, 5000));
    EXPECT_FALSE(shell->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), centre);
}

// The same through accessible objects alone: what a screen reader finds and presses.
TEST_F(EditorFrame, AssistiveTechnologyAloneWritesPreviewsAndLeaves)
{
    signIn();
    QAccessibleInterface* centre = test::findShown(window, QAccessible::Button, QStringLiteral("新建配音"));
    ASSERT_NE(centre, nullptr);
    ASSERT_TRUE(test::runAction(centre));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() != nullptr; }, 10000));
    page = qobject_cast<DubbingPage*>(router->topPage());
    ASSERT_NE(page, nullptr);
    // Nothing of the covered home page is left in the tree.
    EXPECT_EQ(test::findShown(window, QAccessible::PageTab, QStringLiteral("首页"), 0), nullptr);
    EXPECT_EQ(test::findShown(window, QAccessible::Button, QStringLiteral("新建配音"), 0), nullptr);

    QAccessibleInterface* script = test::findShown(window, QAccessible::EditableText, QStringLiteral("配音文案"));
    ASSERT_NE(script, nullptr);
    script->setText(QAccessible::Value, QStringLiteral("你好世界"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() && editing()->text == QStringLiteral("你好世界"); }, 3000));
    for (const char* name : {"不要停", "停0.3秒", "试听", "找模板", "选音乐", "改多音字", "音频设置", "返回"}) {
        QAccessibleInterface* button = test::findShown(window, QAccessible::Button, QString::fromUtf8(name), 0);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->state().focusable) << name;
    }
    ASSERT_TRUE(test::runAction(test::findShown(window, QAccessible::Button, QStringLiteral("试听"))));
    auto player = ctx.container.read(audioPlayerProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->state().status == PlayerStatus::playing; }, 20000));
    QAccessibleInterface* slider = test::findShown(window, QAccessible::Slider, QStringLiteral("播放进度"));
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(slider->text(QAccessible::Value).contains(QStringLiteral(" / ")));
    ASSERT_NE(test::findShown(window, QAccessible::Button, QStringLiteral("下载")), nullptr);

    // The strip reads each speaker as one button, the dubbing's own as selected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->speakerBar()->chips().isEmpty(); }, 10000));
    int selected = 0;
    for (SpeakerChip* chip : page->speakerBar()->chips()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(chip);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Button);
        EXPECT_EQ(iface->text(QAccessible::Name), chip->speaker().name);
        EXPECT_EQ(iface->childCount(), 0);
        EXPECT_TRUE(iface->state().selectable);
        EXPECT_EQ(bool(iface->state().selected), chip->isSelected()) << chip->speaker().name.toStdString();
        selected += iface->state().selected ? 1 : 0;
    }
    EXPECT_EQ(selected, 1);

    ASSERT_TRUE(test::runAction(test::findShown(window, QAccessible::Button, QStringLiteral("返回"))));
    QAccessibleInterface* leave = test::findShown(window, QAccessible::Button, QStringLiteral("直接退出"));
    ASSERT_NE(leave, nullptr);
    // While the dialog asks, the editor under it is out of the tree.
    EXPECT_EQ(test::findShown(window, QAccessible::EditableText, QStringLiteral("配音文案"), 0), nullptr);
    EXPECT_EQ(test::findShown(window, QAccessible::Button, QStringLiteral("试听"), 0), nullptr);
    ASSERT_TRUE(test::runAction(leave));
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->depth() == 1; }, 5000));
    EXPECT_NE(test::findShown(window, QAccessible::Button, QStringLiteral("新建配音")), nullptr);
}

// --- free revision ------------------------------------------------------------

TEST_F(EditorFrame, FreeRevisionKeepsScriptAndSpeakerAndExportsWithoutHintForTheWork)
{
    signIn();
    TemplateParam p = param(QStringLiteral("<speak>原来的稿子</speak>"));
    p.speakerId = 1;
    ASSERT_NE(open(DubbingEditEntry{Work{QStringLiteral("w1"), QStringLiteral("completed"), p, {}, {}},
                                    DubbingEditMode::freeRevision}),
              nullptr);
    EXPECT_TRUE(page->isFreeRevision());
    EXPECT_TRUE(page->textArea()->isReadOnly());
    EXPECT_EQ(page->pauseBar(), nullptr);
    EXPECT_FALSE(page->speakerBar()->isBarEnabled());

    QTest::mouseClick(page->bottomItem(0), Qt::LeftButton);
    EXPECT_TRUE(toasted(QStringLiteral("免费修改不能套用模板")));
    EXPECT_EQ(router->topPage(), page.data());
    page->textArea()->editor()->setFocus();
    QTest::keyClicks(page->textArea()->editor(), QStringLiteral("ab"));
    EXPECT_EQ(page->textController()->text(), QStringLiteral("原来的稿子"));
    // The typing is refused with a word, and the script is drawn dimmer.
    EXPECT_TRUE(toasted(QStringLiteral("免费修改不能修改文案")));
    QTest::keyClick(page->textArea()->editor(), Qt::Key_Backspace);
    EXPECT_EQ(page->textController()->text(), QStringLiteral("原来的稿子"));
    const QImage shot = page->textArea()->editor()->viewport()->grab().toImage();
    bool dimInk = false, fullInk = false;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y) | 0xFF000000u;
            dimInk |= c == AppTheme::current().colors.onSurfaceVariant.rgb();
            fullInk |= c == AppTheme::current().colors.onSurface.rgb();
        }
    EXPECT_TRUE(dimInk);
    EXPECT_FALSE(fullInk);

    preview();
    clickDownload();
    enterTitle(QStringLiteral("修改版"));
    // No download hint: the export starts at once and the editor pops with the new work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, 15000));
    const auto* map = std::any_cast<QVariantMap>(&*result);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->value(QStringLiteral("showShareDialog")), true);
    const QList<QJsonObject> exports = posted(kExport);
    ASSERT_EQ(exports.size(), 1);
    EXPECT_EQ(exports[0].value("source_work_id").toString(), QStringLiteral("w1"));
    EXPECT_EQ(exports[0].value("title").toString(), QStringLiteral("修改版"));
    EXPECT_FALSE(map->value(QStringLiteral("workId")).toString().isEmpty());
}

// --- leaving ------------------------------------------------------------------

struct LeaveCase {
    const char* name;
    bool signedIn;
    const char* script;
    const char* button; // the save dialog's button; null: no dialog is expected
    bool saveFails;
    bool closes;
    const char* toast; // null: none
    const char* postedStatus; // the record sent (answered or refused), null: nothing sent
};

class Leaving : public EditorFrame, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(Leaving, BackAsksAndSavesAsChosen)
{
    const LeaveCase c = GetParam();
    if (c.signedIn)
        signIn();
    if (c.saveFails)
        ctx.backend.onJson("POST", kWorks, 500, QJsonObject{{"error", QJsonObject{{"type", "api_error"}}}});
    ASSERT_NE(open(), nullptr);
    type(QString::fromUtf8(c.script));
    QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
    if (c.button)
        answer(QString::fromLatin1(c.button));

    if (c.closes) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, 8000));
        EXPECT_FALSE(result->has_value()); // leaving gives no result
    } else {
        // The answer has been acted on: its toast, if any, has shown.
        if (c.toast)
            ASSERT_TRUE(toasted(QString::fromUtf8(c.toast)));
        ASSERT_TRUE(waitForPostedEvents(3));
        EXPECT_FALSE(closed());
        EXPECT_TRUE(router->isOnStack(page));
    }
    if (c.toast)
        EXPECT_TRUE(toasted(QString::fromUtf8(c.toast)));
    expectLeavingRecord(c.postedStatus, c.script);
    if (QString::fromLatin1(c.name) == QLatin1String("saveSignedOut"))
        EXPECT_EQ(router->currentRouteName(), QStringLiteral("login"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Leaving,
    ::testing::Values(LeaveCase{"onlySpaces", true, "   ", nullptr, false, true, nullptr, nullptr},
                      LeaveCase{"saveSignedOut", false, "你好", "confirmButton", false, false, nullptr, nullptr},
                      LeaveCase{"exitSignedOut", false, "你好", "secondaryButton", false, true, nullptr, nullptr},
                      LeaveCase{"saveOk", true, "你好[0.3秒]", "confirmButton", false, true, "保存成功", "draft"},
                      LeaveCase{"saveRefused", true, "你好", "confirmButton", true, false, "保存失败", "draft"},
                      LeaveCase{"exitSignedIn", true, "你好", "secondaryButton", false, true, nullptr, "unsaved"},
                      LeaveCase{"dialogClosed", true, "你好", "closeButton", false, false, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A save whose answer is lost after the backend made (or changed) the draft:
// the drafts list tells what happened before anything is said. When the list
// cannot be read either, the outcome is said to be unknown, and the save again
// updates the draft the first one made instead of making a second.
struct LostSaveCase {
    const char* name;
    bool fromDraft; // opened from a draft: the save is an update
    bool listFails; // the first look at the drafts list fails too
};

void PrintTo(const LostSaveCase& c, std::ostream* os) { *os << c.name; }

class LosingTheSaveAnswer : public EditorFrame, public ::testing::WithParamInterface<LostSaveCase> {};

TEST_P(LosingTheSaveAnswer, TheDraftsListTellsAndASaveAgainMakesNoSecondDraft)
{
    const LostSaveCase c = GetParam();
    signIn();
    const auto works = ctx.container.read(workApiServiceProvider);
    std::any extra;
    if (c.fromDraft) {
        DraftParam earlier;
        earlier.dubbingName = earlier.text = QStringLiteral("旧稿");
        earlier.speakerId = 1;
        earlier.sampleRate = 24000;
        ASSERT_TRUE(runTask(works->createDraft(earlier, QStringLiteral("draft"))).isOk());
        const auto drafts = runTask(works->getDrafts(QString()));
        ASSERT_TRUE(drafts.isOk());
        extra = drafts.value().data.value(0);
    }
    ASSERT_NE(open(extra), nullptr);
    type(QStringLiteral("晚安"));
    const QString script = page->textController()->text();
    ctx.backend.clearRequests();
    ctx.backend.loseAnswers(c.fromDraft ? "PUT" : "POST", c.fromDraft ? kWorks + QStringLiteral("/*") : kWorks);
    if (c.listFails)
        ctx.backend.onResponse("GET", kWorks, FakeResponse::error(500, "internal_server_error"));

    auto saveAndLeave = [&] {
        QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
        answer(QStringLiteral("confirmButton"));
    };
    saveAndLeave();
    if (c.listFails) {
        EXPECT_TRUE(toasted(QStringLiteral("网络中断，无法确认草稿是否已保存，请稍后在草稿箱中查看"), 8000));
        ASSERT_TRUE(ApiTraffic(ctx.container).settle());
        EXPECT_FALSE(closed());
        ctx.backend.dropRoute("GET", kWorks);
        saveAndLeave();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed(); }, 8000));
    EXPECT_TRUE(toasted(QStringLiteral("保存成功")));
    EXPECT_FALSE(toasts->shown.contains(QStringLiteral("保存失败")));

    // One draft, holding the script, made by at most one POST.
    int posts = 0;
    for (const RecordedRequest& r : ctx.backend.requests())
        posts += r.method == "POST" && r.path == kWorks;
    EXPECT_EQ(posts, c.fromDraft ? 0 : 1);
    const auto drafts = runTask(works->getDrafts(QString()));
    ASSERT_TRUE(drafts.isOk());
    ASSERT_EQ(drafts.value().data.size(), 1);
    EXPECT_EQ(drafts.value().data.first().param->text, script);
}

INSTANTIATE_TEST_SUITE_P(Table, LosingTheSaveAnswer,
                         ::testing::Values(LostSaveCase{"newDraft", false, false},
                                           LostSaveCase{"newDraftListFailing", false, true},
                                           LostSaveCase{"update", true, false},
                                           LostSaveCase{"updateListFailing", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- closing the window -------------------------------------------------------

// The window manager's close goes through what the host asks the application
// (the registry's close guard): the editor asks what its back button asks.
struct CloseCase {
    const char* name;
    const char* script;
    const char* answer; // the question's button, "Escape", or null: no question
    bool saveFails;
    bool quits;
    const char* postedStatus; // the record sent (answered or refused), null: nothing sent
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClosingTheWindow : public EditorFrame, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTheWindow, AsksWhatTheBackAsksAndQuitsOnlyOnLeaving)
{
    const CloseCase c = GetParam();
    signIn();
    if (c.saveFails)
        ctx.backend.onJson("POST", kWorks, 500, QJsonObject{{"error", QJsonObject{{"type", "api_error"}}}});
    test::activate(window);
    ASSERT_NE(open(), nullptr);
    type(QString::fromUtf8(c.script));
    const bool closesAtOnce = mayCloseWindow();
    if (!c.answer) {
        EXPECT_TRUE(closesAtOnce);
        EXPECT_EQ(OverlayDialog::topmost(nullptr), nullptr);
        return;
    }
    EXPECT_FALSE(closesAtOnce);
    // The question covers the whole window; a second close asks nothing more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(window) != nullptr; }, 5000));
    OverlayDialog* question = OverlayDialog::topmost(window);
    EXPECT_FALSE(mayCloseWindow());
    EXPECT_EQ(window->findChildren<OverlayDialog*>().size(), 1);
    EXPECT_TRUE(test::visibleLabels(question).contains(QStringLiteral("当前作品未保存，保存草稿便于下次编辑")));

    if (QLatin1String(c.answer) == QLatin1String("Escape")) {
        test::pressKey(Qt::Key_Escape);
    } else {
        auto* button = question->findChild<QAbstractButton*>(QString::fromLatin1(c.answer));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    if (c.quits) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame->exitRequests() == 1; }, 8000));
        // The window's second close, from the application itself, goes through.
        EXPECT_TRUE(mayCloseWindow());
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(nullptr) == nullptr; }, 8000));
        if (c.saveFails)
            EXPECT_TRUE(toasted(QStringLiteral("保存失败")));
        EXPECT_EQ(frame->exitRequests(), 0);
        EXPECT_EQ(router->topPage(), page.data());
        // Closing again asks again (once the answer has been taken).
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !mayCloseWindow() && OverlayDialog::topmost(window) != nullptr; }, 5000));
        EXPECT_EQ(window->findChildren<OverlayDialog*>().size(), 1);
        test::pressKey(Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(nullptr) == nullptr; }, 5000));
    }
    expectLeavingRecord(c.postedStatus, c.script);
    if (c.quits && QLatin1String(c.postedStatus) == QLatin1String("draft")) {
        // The next start finds the draft.
        const auto drafts = runTask(ctx.container.read(workApiServiceProvider)->getDrafts(QString()));
        ASSERT_TRUE(drafts.isOk());
        ASSERT_EQ(drafts.value().data.size(), 1);
        EXPECT_EQ(drafts.value().data.first().param->text, QString::fromUtf8(c.script));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosingTheWindow,
                         ::testing::Values(CloseCase{"nothingTyped", "  ", nullptr, false, true, nullptr},
                                           CloseCase{"escapeStays", "你好", "Escape", false, false, nullptr},
                                           CloseCase{"dialogClosedStays", "你好", "closeButton", false, false, nullptr},
                                           CloseCase{"exitDirectly", "你好", "secondaryButton", false, true, "unsaved"},
                                           CloseCase{"saveDraft", "你好[0.3秒]", "confirmButton", false, true, "draft"},
                                           CloseCase{"saveRefusedStays", "你好", "confirmButton", true, false,
                                                     "draft"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window is closed while the back button's leave is saving: the user has
// chosen already, so nothing more is asked. The window closes once the leave
// is done, with one record; a draft that could not be saved asks the window's
// question then.
struct CloseDuringLeaveCase {
    const char* name;
    const char* button; // the back question's button
    bool saveFails;
    const char* postedStatus;
};

void PrintTo(const CloseDuringLeaveCase& c, std::ostream* os) { *os << c.name; }

class ClosingDuringALeave : public EditorFrame, public ::testing::WithParamInterface<CloseDuringLeaveCase> {};

TEST_P(ClosingDuringALeave, TheWindowClosesWhenTheLeaveIsDone)
{
    const CloseDuringLeaveCase c = GetParam();
    const QString question = QStringLiteral("当前作品未保存，保存草稿便于下次编辑");
    signIn();
    test::activate(window);
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("你好"));
    const std::shared_ptr<HeldRoute> held = ctx.backend.hold("POST", kWorks);
    QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
    answer(QString::fromLatin1(c.button));
    ASSERT_TRUE(held->waitFor(1, 8000));

    // Closed twice while the record is on its way: nothing is asked.
    EXPECT_FALSE(mayCloseWindow());
    EXPECT_FALSE(mayCloseWindow());
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_FALSE(test::visibleLabels(window).contains(question));
    EXPECT_EQ(frame->exitRequests(), 0);

    if (c.saveFails)
        held->releaseOne(FakeResponse::error(500, QStringLiteral("api_error")));
    else
        held->passOne();
    if (c.saveFails) {
        EXPECT_TRUE(toasted(QStringLiteral("保存失败")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return test::visibleLabels(window).contains(question); }, 8000));
        EXPECT_EQ(window->findChildren<OverlayDialog*>().size(), 1);
        EXPECT_EQ(frame->exitRequests(), 0);
        test::pressKey(Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(nullptr) == nullptr; }, 5000));
        ASSERT_TRUE(waitForPostedEvents(3));
        EXPECT_EQ(frame->exitRequests(), 0);
        EXPECT_EQ(router->topPage(), page.data());
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame->exitRequests() == 1; }, 8000));
        EXPECT_TRUE(mayCloseWindow());
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed(); }, 5000)); // the editor went as the back asked
        EXPECT_FALSE(test::visibleLabels(window).contains(question));
    }
    ASSERT_TRUE(ApiTraffic(ctx.container).settle());
    expectLeavingRecord(c.postedStatus, "你好");
}

INSTANTIATE_TEST_SUITE_P(Table, ClosingDuringALeave,
                         ::testing::Values(CloseDuringLeaveCase{"saveDraft", "confirmButton", false, "draft"},
                                           CloseDuringLeaveCase{"exitDirectly", "secondaryButton", false, "unsaved"},
                                           CloseDuringLeaveCase{"saveRefusedAsks", "confirmButton", true, "draft"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Under another page the editor still asks, over the whole window.
TEST_F(EditorFrame, ClosingTheWindowFromAPageOverTheEditorAsksToo)
{
    signIn();
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("早安"));
    QTest::mouseClick(page->speakerBar()->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("speakerPicker"); }, 5000));
    EXPECT_FALSE(mayCloseWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(window) != nullptr; }, 5000));
    EXPECT_TRUE(OverlayDialog::topmost(window)->isVisible());
    auto* leave = OverlayDialog::topmost(window)->findChild<QAbstractButton*>(QStringLiteral("secondaryButton"));
    ASSERT_NE(leave, nullptr);
    QTest::mouseClick(leave, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->exitRequests() == 1; }, 8000));
}

// Every open editor has its say, the newest first. An editor opened over
// another and closed again leaves the one beneath guarded; with two scripts,
// each question follows the other's leaving answer, and staying in either
// calls the whole close off.
TEST_F(EditorFrame, ClosingTheWindowAsksEveryOpenEditorTheNewestFirst)
{
    signIn();
    test::activate(window);
    ASSERT_NE(open(), nullptr);
    QPointer<DubbingPage> first = page;
    type(QStringLiteral("早安"));
    auto answerQuestion = [&](const char* button) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(window) != nullptr; }, 5000)) << button;
        EXPECT_EQ(window->findChildren<OverlayDialog*>().size(), 1);
        auto* b = OverlayDialog::topmost(window)->findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(window) == nullptr; }, 5000)) << button;
    };
    auto texts = [&] {
        QStringList out;
        for (const QJsonObject& record : posted(kWorks))
            out << record.value("param").toObject().value("text").toString();
        return out;
    };

    // A second editor, left again with nothing typed.
    ASSERT_NE(open(), nullptr);
    QPointer<DubbingPage> second = page;
    ASSERT_NE(second, first);
    QTest::mouseClick(second->appBar()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull() || !router->isOnStack(second); }, 5000));
    page = first;
    EXPECT_FALSE(mayCloseWindow());
    answerQuestion("closeButton");
    EXPECT_EQ(frame->exitRequests(), 0);

    // Two scripts: the newer editor is asked first; its leaving closes the
    // window again (here: the host asks again), and the older one is asked.
    ASSERT_NE(open(), nullptr);
    second = page;
    type(QStringLiteral("晚安"));
    EXPECT_FALSE(mayCloseWindow());
    answerQuestion("secondaryButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->exitRequests() == 1; }, 8000));
    EXPECT_EQ(texts(), QStringList{QStringLiteral("晚安")});
    EXPECT_FALSE(mayCloseWindow());
    answerQuestion("closeButton"); // the older one stays: the close is off
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(frame->exitRequests(), 1);
    EXPECT_EQ(router->topPage(), second.data());

    // Closing again asks both again, the newer first.
    EXPECT_FALSE(mayCloseWindow());
    answerQuestion("secondaryButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->exitRequests() == 2; }, 8000));
    EXPECT_FALSE(mayCloseWindow());
    answerQuestion("secondaryButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->exitRequests() == 3; }, 8000));
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("晚安"), QStringLiteral("晚安"), QStringLiteral("早安")}));
    EXPECT_TRUE(mayCloseWindow());
}

// The window's close during an export: its end waits behind the question.
// Leaving quits over it (a draft keeps the dubbing as it was exported);
// staying shows it as usual.
struct CloseDuringExportCase {
    const char* name;
    const char* answer;
    const char* postedStatus; // the record leaving sent; null: staying
};

void PrintTo(const CloseDuringExportCase& c, std::ostream* os) { *os << c.name; }

class ClosingDuringAnExport : public EditorFrame, public ::testing::WithParamInterface<CloseDuringExportCase> {};

TEST_P(ClosingDuringAnExport, TheExportsEndWaitsBehindTheQuestion)
{
    const CloseDuringExportCase c = GetParam();
    FakeExchangePtr exchange;
    QPointer<OverlayDialog> question = askToCloseDuringAnExport(exchange);
    ASSERT_NE(question, nullptr);
    exchange->sendChunk(done(QStringLiteral("w42")));
    exchange->finish();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::holds_alternative<DubbingStateExportCompleted>(dubbing->state()); }, 8000));
    ASSERT_TRUE(ApiTraffic(ctx.container).settle());
    // Nothing comes up over the question, and the editor stays beneath it.
    EXPECT_EQ(OverlayDialog::topmost(window), question.data());
    EXPECT_EQ(router->currentRouteName(), QStringLiteral("dubbing"));

    auto* button = question->findChild<QAbstractButton*>(QString::fromLatin1(c.answer));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    if (c.postedStatus) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame->exitRequests() == 1; }, 8000));
        EXPECT_TRUE(mayCloseWindow());
        ASSERT_TRUE(ApiTraffic(ctx.container).settle());
        EXPECT_EQ(router->currentRouteName(), QStringLiteral("dubbing"));
        expectLeavingRecord(c.postedStatus, "早安");
        const QList<QJsonObject> records = posted(kWorks);
        ASSERT_FALSE(records.isEmpty());
        EXPECT_EQ(records[0].value("param").toObject().value("bgm_volume").toDouble(), 0.8);
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("myWorks"); }, 8000));
        auto* works = qobject_cast<MyWorksPage*>(router->topPage());
        ASSERT_NE(works, nullptr);
        EXPECT_EQ(works->inputs().workId, QStringLiteral("w42"));
        EXPECT_EQ(frame->exitRequests(), 0);
        expectLeavingRecord(nullptr, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosingDuringAnExport,
                         ::testing::Values(CloseDuringExportCase{"exitDirectly", "secondaryButton", "unsaved"},
                                           CloseDuringExportCase{"saveDraft", "confirmButton", "draft"},
                                           CloseDuringExportCase{"questionClosed", "closeButton", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// The export's connection breaks while the window's close question is open:
// its failure waits behind the question and is told, on the road it takes
// without the question, once the user stays.
TEST_F(EditorFrame, AnExportBrokenBehindTheCloseQuestionIsToldOnceItCloses)
{
    useManualClock();
    FakeExchangePtr exchange;
    QPointer<OverlayDialog> question = askToCloseDuringAnExport(exchange);
    ASSERT_NE(question, nullptr);
    exchange->closeAbruptly();
    // The works list was asked and the editing state is back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() != nullptr; }, 15000));
    ASSERT_TRUE(ApiTraffic(ctx.container).settle());
    EXPECT_EQ(OverlayDialog::topmost(window), question.data());
    const QString unknown = QStringLiteral("网络中断，无法确认作品是否已保存，请稍后在作品列表中查看");
    EXPECT_FALSE(toasts->shown.contains(unknown));

    toasts->shown.clear();
    auto* stay = question->findChild<QAbstractButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(stay, nullptr);
    QTest::mouseClick(stay, Qt::LeftButton);
    EXPECT_TRUE(toasted(unknown));
    EXPECT_EQ(toasts->shown.count(unknown), 1);
    EXPECT_EQ(router->topPage(), page.data());
    EXPECT_EQ(frame->exitRequests(), 0);
    EXPECT_EQ(posted(kExport).size(), 1);
}

// The window is closed during an export, and the network goes: the export's
// outcome cannot be told, and "保存草稿" cannot save, so the window stays. The
// user reads both outcomes on the window's toasts, the draft's first, each
// for its time: the export's waits until the draft's has been read.
TEST_F(EditorFrame, ClosingDuringABrokenExportTellsTheDraftsOutcomeAndThenTheExports)
{
    ctx.container.overrideWithValue<ToastService>(toastServiceProvider, std::make_shared<HostToastService>());
    useManualClock();
    FakeExchangePtr exchange;
    QPointer<OverlayDialog> question = askToCloseDuringAnExport(exchange);
    ASSERT_NE(question, nullptr);

    // The network goes: the export's answer, the works list and the draft's save.
    ctx.backend.onCloseAbruptly("GET", kWorks);
    ctx.backend.onCloseAbruptly("POST", kWorks);
    exchange->closeAbruptly();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() != nullptr; }, 15000));
    ASSERT_TRUE(ApiTraffic(ctx.container).settle());

    ToastHost* host = ToastHost::instance();
    ASSERT_NE(host, nullptr);
    QElapsedTimer clock;
    QList<std::pair<QString, qint64>> shown;
    QObject::connect(host, &ToastHost::toastShown, window, [&](const QString& message) {
        shown.append({message, clock.elapsed()});
    });
    clock.start();
    auto* save = question->findChild<QAbstractButton*>(QStringLiteral("confirmButton"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);

    const QString draft = QStringLiteral("网络中断，无法确认草稿是否已保存，请稍后在草稿箱中查看");
    const QString work = QStringLiteral("网络中断，无法确认作品是否已保存，请稍后在作品列表中查看");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 2; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->isShowing(); }, 20000));
    const qint64 gone = clock.elapsed();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].first, draft);
    EXPECT_EQ(shown[1].first, work);
    EXPECT_GE(shown[1].second - shown[0].second, ToastHost::readingTime.count());
    EXPECT_GE(gone - shown[1].second, ToastService::defaultDuration.count());
    EXPECT_EQ(frame->exitRequests(), 0);
    EXPECT_EQ(router->topPage(), page.data());
}

// --- keyboard -------------------------------------------------------------------

// The editor opens with the keyboard in the script; a click on a pause button
// writes the pause and the typing goes on after it.
TEST_F(EditorFrame, APauseButtonClickLeavesTheKeyboardInTheScript)
{
    test::activate(window);
    ASSERT_NE(open(), nullptr);
    QPlainTextEdit* editor = page->textArea()->editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == editor; }, 5000))
        << (QApplication::focusWidget() ? test::accessibleNameOf(QApplication::focusWidget()).toStdString() : "none");
    typeText(QApplication::focusWidget(), QStringLiteral("你好"));
    for (const char* name : {"pauseButton", "noPauseButton"}) {
        auto* button = page->pauseBar()->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(QApplication::focusWidget(), editor) << name;
    }
    typeText(QApplication::focusWidget(), QStringLiteral("世界"));
    EXPECT_EQ(page->textController()->text(), QStringLiteral("你好[0.0秒]世界"));
}

// Tab reaches the speaker chips, in their order before "选主播", and a key
// takes the speaker.
TEST_F(EditorFrame, TheSpeakerChipsAreTabStops)
{
    test::activate(window);
    ASSERT_NE(open(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<SpeakerChip*> shown = page->speakerBar()->chips();
            return shown.size() >= 2 && shown.last()->isVisible();
        },
        10000));
    const QList<SpeakerChip*> chips = page->speakerBar()->chips();
    page->appBar()->backButton()->setFocus();
    const QList<QWidget*> stops = test::tabChain();
    const qsizetype first = stops.indexOf(chips.first());
    ASSERT_GE(first, 0);
    for (qsizetype i = 0; i < chips.size(); ++i)
        EXPECT_EQ(stops.value(first + i), chips.at(i)) << i;
    EXPECT_EQ(stops.value(first + chips.size()), page->speakerBar()->chooseButton());

    SpeakerChip* other = nullptr;
    for (SpeakerChip* chip : chips)
        if (!chip->isSelected())
            other = chip;
    ASSERT_NE(other, nullptr);
    const qint64 id = other->speaker().id;
    other->setFocus(Qt::TabFocusReason);
    test::pressKey(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() && editing()->speaker && editing()->speaker->id == id; }, 5000));
}

// --- export -------------------------------------------------------------------

TEST_F(EditorFrame, ExportRefusesWhatWasNotHeard)
{
    signIn();
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("你好"));
    preview();
    type(QStringLiteral("呀"));
    clickDownload();
    EXPECT_TRUE(toasted(QStringLiteral("请播放试听最新效果")));
    EXPECT_EQ(OverlayDialog::topmost(page), nullptr);

    // Heard again, then a music chosen but not analysed yet: the work would be made without it.
    preview();
    toasts->shown.clear();
    dubbing->setPendingBgm(QStringLiteral("https://cdn.example/m2.mp3"), QStringLiteral("夜曲"));
    clickDownload();
    EXPECT_TRUE(toasted(QStringLiteral("请播放试听最新效果")));
    ASSERT_TRUE(ApiTraffic(ctx.container).settle()); // the download's refusal has run to its end
    EXPECT_EQ(OverlayDialog::topmost(page), nullptr);
    EXPECT_TRUE(posted(kExport).isEmpty());
}

TEST_F(EditorFrame, ExportShowsItsStepsAndReplacesTheEditorByTheWorks)
{
    signIn();
    FakeExchangePtr exchange;
    ctx.backend.on("POST", kExport, [&](const FakeExchangePtr& ex) {
        exchange = ex;
        ex->startChunked(200, kSse);
    });
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("早安"));
    preview();
    clickDownload();
    enterTitle(QStringLiteral("早安问候"));
    answer(QStringLiteral("confirmButton")); // the download hint: "确认下载"
    ASSERT_TRUE(QTest::qWaitFor([&] { return exchange != nullptr; }, 8000));

    ExportProgressDialog* dialog = ExportProgressDialog::find(page);
    ASSERT_NE(dialog, nullptr);
    exchange->sendChunk(progress("mixing", 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<DubbingStateExporting>(dubbing->state()); }, 5000));
    EXPECT_EQ(dialog->message(), QStringLiteral("混音中..."));
    EXPECT_FALSE(dialog->isBarShown());
    exchange->sendChunk(progress("uploading", 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->message() == QStringLiteral("上传中..."); }, 5000));
    EXPECT_TRUE(dialog->isBarShown());
    EXPECT_EQ(dialog->barValue(), 40);
    // Back does nothing while the export runs.
    router->handleBackRequest();
    EXPECT_EQ(ExportProgressDialog::find(page), dialog);

    exchange->sendChunk(done(QStringLiteral("w42")));
    exchange->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("myWorks"); }, 8000));
    auto* works = qobject_cast<MyWorksPage*>(router->topPage());
    ASSERT_NE(works, nullptr);
    EXPECT_EQ(works->inputs().workId, QStringLiteral("w42"));
    EXPECT_TRUE(works->inputs().showShareDialog);
    EXPECT_EQ(posted(kExport).at(0).value("title").toString(), QStringLiteral("早安问候"));
}

TEST_F(EditorFrame, ExportFailureIsToldAndEditingGoesOn)
{
    signIn();
    ctx.backend.onStream("POST", kExport, 200, kSse,
                         {progress("mixing", 10), sseError(QStringLiteral("internal_error"), QStringLiteral("导出失败了"))});
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("你好"));
    preview();
    clickDownload();
    enterTitle(QStringLiteral("作品"));
    answer(QStringLiteral("confirmButton"));
    EXPECT_TRUE(toasted(QStringLiteral("导出失败了"), 8000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) == nullptr; }, 5000));
    ASSERT_NE(editing(), nullptr);
    EXPECT_EQ(editing()->text, QStringLiteral("你好"));
    EXPECT_TRUE(router->isOnStack(page));
}

// A second export of the same script whose answer breaks off (the backend
// saved nothing) is not taken for the first one's work.
TEST_F(EditorFrame, ABrokenExportIsNotTakenForAnEarlierWorkOfTheSameTitle)
{
    useManualClock();
    signIn();
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("早安"));
    preview();
    clickDownload();
    enterTitle(QStringLiteral("早安"));
    answer(QStringLiteral("confirmButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("myWorks"); }, 15000));

    // Again with the music louder; this time the answer breaks off.
    onEventStream(ctx.backend, kExport, {progress("saving", 95)}, 5, true);
    exportWithTheMusicAt(0.9);
    EXPECT_TRUE(toasted(QStringLiteral("网络中断，无法确认作品是否已保存，请稍后在作品列表中查看"), 15000));
    EXPECT_FALSE(toasts->shown.contains(QStringLiteral("网络连接中断，作品已保存")));
    EXPECT_EQ(router->topPage(), page.data());
    ASSERT_NE(editing(), nullptr);
    EXPECT_EQ(editing()->mixParams.bgmVolume, 0.9);
}

// The answer breaks off before the backend has saved the work: the progress
// dialog stays and says that the works list is being looked at; the work the
// backend saves meanwhile is found by a later look, and the editor goes on as
// after a finished export.
TEST_F(EditorFrame, ABrokenExportLooksForItsWorkUntilTheBackendHasSavedIt)
{
    const auto pause = DubbingNotifier::kExportLookPauses[0];
    auto clock = useManualClock();
    clock->held = {pause};
    signIn();
    onEventStream(ctx.backend, kExport, {progress("saving", 95)}, 5, true);
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("早安"));
    preview();
    const DubbingStateEditing heard = *editing();
    clickDownload();
    enterTitle(QStringLiteral("早安"));
    answer(QStringLiteral("confirmButton"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(pause) == 1; }, 15000));
    ExportProgressDialog* dialog = ExportProgressDialog::find(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->message(), QStringLiteral("正在确认作品是否已保存..."));
    EXPECT_FALSE(dialog->isBarShown());
    router->handleBackRequest(); // the dialog stays
    EXPECT_EQ(ExportProgressDialog::find(page), dialog);

    // The backend saves the work now.
    ctx.backend.dropRoute("POST", kExport);
    const auto api = ctx.container.read(dubbingApiServiceProvider);
    const std::optional<QString> bgmId = heard.bgmResult ? std::optional<QString>(heard.bgmResult->bgmId)
                                                         : std::nullopt;
    const auto saved = runTask(api->exportDubbing(heard.ttsResult->ttsId, bgmId, heard.mixParams,
                                                  QStringLiteral("早安"), std::nullopt, std::nullopt, {}));
    ASSERT_TRUE(saved.isOk());
    ASSERT_EQ(clock->fire(pause), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("myWorks"); }, 10000));
    EXPECT_TRUE(toasts->shown.contains(QStringLiteral("网络连接中断，作品已保存")));
    EXPECT_FALSE(toasts->shown.contains(QStringLiteral("网络中断，无法确认作品是否已保存，请稍后在作品列表中查看")));
    auto* works = qobject_cast<MyWorksPage*>(router->topPage());
    ASSERT_NE(works, nullptr);
    EXPECT_EQ(works->inputs().workId, saved.value().workId);
}

TEST_F(EditorFrame, QuotaUsedUpOpensThePurchaseAndABuyRepeatsTheExportWithItsTitle)
{
    signIn();
    int calls = 0;
    ctx.backend.on("POST", kExport, [&](const FakeExchangePtr& ex) {
        ++calls;
        if (calls <= 2)
            ex->streamChunks(200, kSse, {sseError(QStringLiteral("quota_exceeded"), QStringLiteral("配额已用尽"))}, 5);
        else
            ex->streamChunks(200, kSse, {progress("saving", 90), done(QStringLiteral("w77"))}, 5);
    });
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("你好"));
    preview();

    // Left without buying: the editor stays with its dubbing, no second export.
    clickDownload();
    enterTitle(QStringLiteral("第一次"));
    answer(QStringLiteral("confirmButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("purchasePackage"); }, 8000));
    EXPECT_FALSE(toasts->shown.contains(QStringLiteral("配额已用尽")));
    router->pop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return router->topPage() == page.data(); }, 5000));
    ASSERT_TRUE(ApiTraffic(ctx.container).settle()); // the editor has taken the return up
    EXPECT_EQ(router->topPage(), page.data());
    EXPECT_EQ(calls, 1);
    ASSERT_NE(editing(), nullptr);

    // Bought: the export runs again at once, with the same title and no dialogs.
    clickDownload();
    enterTitle(QStringLiteral("第二次"));
    answer(QStringLiteral("confirmButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("purchasePackage"); }, 8000));
    router->pop(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("myWorks"); }, 8000));
    const QList<QJsonObject> exports = posted(kExport);
    ASSERT_EQ(exports.size(), 3);
    EXPECT_EQ(exports[2].value("title").toString(), QStringLiteral("第二次"));
    EXPECT_FALSE(router->isOnStack(page));
}

// A backend that keeps no more works refuses the export with its own words:
// they are shown, and no purchase is offered (uses are not what is short).
class EditorFrameAtTheWorksLimit : public EditorFrame {
protected:
    EditorFrameAtTheWorksLimit() : EditorFrame(devbackend::DevApiOptions{.maxWorks = 0}) {}
};

TEST_F(EditorFrameAtTheWorksLimit, ExportTellsTheLimitAndOffersNoPurchase)
{
    signIn();
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("你好"));
    preview();
    clickDownload();
    enterTitle(QStringLiteral("作品"));
    answer(QStringLiteral("confirmButton"));
    EXPECT_TRUE(toasted(QStringLiteral("作品数量已达上限（0 个），请先删除不需要的作品"), 8000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) == nullptr; }, 5000));
    ASSERT_TRUE(ApiTraffic(ctx.container).settle());
    EXPECT_EQ(router->topPage(), page.data());
    EXPECT_NE(router->currentRouteName(), QStringLiteral("purchasePackage"));
    ASSERT_NE(editing(), nullptr);
    EXPECT_EQ(posted(kExport).size(), 1);
}

TEST_F(EditorFrame, ARenewedSynthesisKeepsTheProgressDialogUpUntilTheRepeatedExportEnds)
{
    signIn();
    int calls = 0;
    FakeExchangePtr second;
    ctx.backend.on("POST", kExport, [&](const FakeExchangePtr& ex) {
        if (++calls == 1)
            ex->respond(FakeResponse::error(404, QStringLiteral("tts_cache_expired"), QStringLiteral("TTS 缓存已过期")));
        else
            second = ex;
    });
    ASSERT_NE(open(), nullptr);
    type(QStringLiteral("你好"));
    preview();
    clickDownload();
    enterTitle(QStringLiteral("续期"));
    answer(QStringLiteral("confirmButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ExportProgressDialog::find(page) != nullptr; }, 5000));
    QPointer<ExportProgressDialog> dialog = ExportProgressDialog::find(page);

    // The synthesis is made again while the dialog stays up and closes nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second != nullptr; }, 15000));
    ASSERT_FALSE(dialog.isNull());
    EXPECT_FALSE(dialog->isClosing());
    second->streamChunks(200, kSse, {done(QStringLiteral("w5"))}, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("myWorks"); }, 8000));
    EXPECT_EQ(ctx.backend.requestCount(QStringLiteral("/api/v1/dubbing/tts")), 2);
}

// The export's answer breaks off, and the session ends while its work is
// looked for: the works list is refused with a 401 and so is the refresh of
// the sign-in. The sign-in page opens; the looking ends with the session (its
// pause under way too), no further works list is asked, and no word of the
// network comes over the sign-in page. The editor stays, editing.
TEST_F(EditorFrame, ASessionEndedDuringTheLookForABrokenExportsWorkEndsTheLookQuietly)
{
    const auto pause = DubbingNotifier::kExportLookPauses[0];
    auto clock = useManualClock();
    clock->held = {pause};
    signIn();
    onEventStream(ctx.backend, kExport, {progress("saving", 95)}, 5, true);
    onSessionEndingAfterExport(ctx.backend, kWorks, kExport);
    const auto signedIn = ctx.container.read(isAuthenticatedProvider);
    qsizetype worksReadsAtTheEnd = -1;
    QObject::connect(signedIn.get(), &Notifier::stateChanged, window, [&] {
        if (!signedIn->state())
            worksReadsAtTheEnd = ctx.backend.requests(kWorks).size();
    });
    exportWithTheMusicAt(0.9);

    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("login"); }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() != nullptr; }, 10000));
    ASSERT_TRUE(ApiTraffic(ctx.container).settle());
    EXPECT_FALSE(signedIn->state());
    EXPECT_EQ(ctx.backend.requests(kWorks).size(), worksReadsAtTheEnd);
    EXPECT_FALSE(toasts->shown.contains(QStringLiteral("网络中断，无法确认作品是否已保存，请稍后在作品列表中查看")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* dialog = ExportProgressDialog::find(page);
            return !dialog || dialog->isClosing();
        },
        5000));
    EXPECT_TRUE(router->isOnStack(page));
    EXPECT_EQ(editing()->mixParams.bgmVolume, 0.9);
    clock->fire(pause); // the held sleep, left to end
}
