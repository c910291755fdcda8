// The preview orchestration and the processing dialog over the fake backend,
// playing on the real audio engine.

#include "preview_fixture.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/pages/editor_controllers/playback_control_mixin.h"
#include "features/dubbing/pages/editor_controllers/waveform_scroll_mixin.h"
#include "features/dubbing/services/dubbing_api_service.h"
#include "features/dubbing/widgets/processing_dialog.h"
#include "shared/core/cancel_token.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/global_providers.h"
#include "shared/services/keychain_secure_storage.h"
#include "shared/widgets/overlay_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace vemora;
using namespace vemora::test;

namespace {

// Adds nothing to the fixture; it only gives these cases a suite name of their own.
class OrchestratorTest : public PreviewFixture {};

TEST_F(OrchestratorTest, pauseResumeAndReplayAfterTheEndSendNoRequests)
{
    startEditing();
    serve(1.0);
    // The first tap goes through the whole chain, one synthesis and then one mix. The counts
    // checked here are the baseline that the end of the test compares with.
    tap();
    EXPECT_EQ(phase(), PlaybackPhase::playing);
    EXPECT_EQ(count(kTts), 1);
    EXPECT_EQ(count(kMix), 1);
    ASSERT_TRUE(waitStatus(PlayerStatus::playing));

    tap(); // pause
    EXPECT_EQ(player->state().status, PlayerStatus::paused);
    // Pausing shows only in the player's status. The orchestrator's phase stays at playing, so
    // code that needs to know whether sound is running must ask the player.
    EXPECT_EQ(phase(), PlaybackPhase::playing);
    tap(); // resume without changes
    EXPECT_EQ(player->state().status, PlayerStatus::playing);

    // The short tone runs out by itself. The cached audio is asserted, since without it the next
    // tap could not replay and would need a new mix.
    ASSERT_TRUE(waitStatus(PlayerStatus::stopped));
    ASSERT_TRUE(player->hasCachedAudio());
    tap(); // replay of the kept mix
    EXPECT_EQ(phase(), PlaybackPhase::playing);
    EXPECT_EQ(player->state().status, PlayerStatus::playing);
    // The counts run over the whole test, so still 1 and 1 after four taps means that pause,
    // resume and replay sent nothing.
    EXPECT_EQ(count(kTts), 1);
    EXPECT_EQ(count(kMix), 1);
}

TEST_F(OrchestratorTest, aScriptEditedWhilePausedIsSynthesisedAndMixedAgainFromTheStart)
{
    startEditing();
    // A longer tone than in the other cases, so that playback can pass 300 ms and be paused well
    // before it ends.
    serve(3.0);
    tap();
    ASSERT_TRUE(waitStatus(PlayerStatus::playing));
    // Far enough in that a start from the beginning shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->state().position >= std::chrono::milliseconds(300); }, 5000));
    tap();
    ASSERT_EQ(player->state().status, PlayerStatus::paused);
    EXPECT_EQ(ttsSnapshotId(), QStringLiteral("t1"));

    // The new script goes both into the editing state and into the tap, which carries its own copy
    // of the text.
    dubbing->updateText(QStringLiteral("你好，世界"));
    tap(false, QStringLiteral("你好，世界"));
    EXPECT_EQ(count(kTts), 2);
    EXPECT_EQ(count(kMix), 2);
    EXPECT_EQ(ttsSnapshotId(), QStringLiteral("t2"));
    // The second mix has to name the new synthesis. With "t1" here the old words would be heard
    // although a new synthesis was made.
    EXPECT_EQ(ctx.backend.requests(kMix).last().json().value("tts_id").toString(), QStringLiteral("t2"));
    EXPECT_EQ(phase(), PlaybackPhase::playing);
    // The pause came at 300 ms or later, so a position below 250 ms cannot be a resume from there.
    EXPECT_LT(player->state().position.count(), 250); // started again at 0
}

TEST_F(OrchestratorTest, freedAudioIsMixedAgainWithTheKeptSynthesis)
{
    startEditing();
    serve(1.0);
    tap();
    ASSERT_TRUE(waitStatus(PlayerStatus::playing));
    // Invalidating drops the audio and sets the phase back to idle but keeps the synthesis, which
    // is why the next tap needs only a mix.
    runTask(orchestrator->invalidateCache());
    EXPECT_FALSE(player->hasCachedAudio());
    EXPECT_EQ(phase(), PlaybackPhase::idle);

    tap();
    EXPECT_EQ(count(kTts), 1);
    EXPECT_EQ(count(kMix), 2);
    EXPECT_EQ(ctx.backend.requests(kMix).last().json().value("tts_id").toString(), QStringLiteral("t1"));
    EXPECT_EQ(phase(), PlaybackPhase::playing);
}

TEST_F(OrchestratorTest, anExpiredSynthesisIsRenewedTwiceThenTheFailureShows)
{
    startEditing();
    serve();
    // Set after serve(), so that the mix gets this answer every time while synthesis goes on
    // succeeding with a new id for each request.
    ctx.backend.onResponse("POST", kMix, FakeResponse::error(404, QStringLiteral("tts_cache_expired")));
    tap();
    // Traced through: t1 is mixed and refused, t2 is mixed and refused, t3 is mixed and refused,
    // and then it gives up. That makes three requests of each kind.
    EXPECT_EQ(count(kMix), 3);
    EXPECT_EQ(count(kTts), 3); // the first synthesis and two renewals
    EXPECT_EQ(phase(), PlaybackPhase::error);
    // The state holds the bare message; the prefix is added for the toast only.
    EXPECT_EQ(orchestrator->state().errorMessage, QStringLiteral("TTS 缓存已过期"));
    EXPECT_TRUE(toasts->shown.contains(QStringLiteral("播放失败: TTS 缓存已过期")));
    // The last renewal is kept even though its mix failed too.
    EXPECT_EQ(ttsSnapshotId(), QStringLiteral("t3"));

    // The next tap starts afresh from idle.
    serve(1.0);
    tap();
    EXPECT_EQ(phase(), PlaybackPhase::playing);
}

TEST_F(OrchestratorTest, aCancelDuringSynthesisSendsNoMixRequest)
{
    startEditing();
    serve();
    // The request is left unanswered, and the task is kept instead of being run to its end,
    // because the cancel has to come while the synthesis is open.
    auto held = ctx.backend.hold("POST", kTts);
    auto task = orchestrator->togglePlay(false, QStringLiteral("你好"));
    // Without this wait the cancel could come before the request has been sent, and another path
    // would be tested.
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_EQ(phase(), PlaybackPhase::preparing);
    orchestrator->cancel();
    // cancel() sets the phase at once, before the task has ended. The same check after runTask()
    // shows that the ending task does not overwrite it with an error or idle.
    EXPECT_EQ(phase(), PlaybackPhase::cancelled);
    EXPECT_EQ(orchestrator->processingToken()->reason(), QStringLiteral("user cancelled"));
    runTask(std::move(task));
    EXPECT_EQ(phase(), PlaybackPhase::cancelled);
    EXPECT_EQ(count(kMix), 0);
    EXPECT_FALSE(ttsSnapshotId());
    EXPECT_FALSE(player->hasCachedAudio());
}

TEST_F(OrchestratorTest, musicThatCannotBeAnalysedIsDroppedAndTheVoicePlaysAlone)
{
    startEditing();
    serve(1.0);
    // Set after serve(), so the music analysis fails through an error event while synthesis and
    // mixing still work.
    onEventStream(ctx.backend, kBgm, {sseError(QStringLiteral("internal_server_error"), QStringLiteral("坏了"))});
    dubbing->setPendingBgm(QStringLiteral("https://example.com/a.mp3"), QStringLiteral("曲子"));
    tap();
    EXPECT_TRUE(toasts->shown.contains(QStringLiteral("背景音乐加载失败，将使用纯人声播放")));
    // Both the pending music and any result are gone, so the mix has no music to refer to.
    EXPECT_FALSE(hasPendingBgm(dubbing->state()));
    EXPECT_FALSE(bgmResultOf(dubbing->state()));
    ASSERT_EQ(count(kMix), 1);
    // A missing key also reads as an empty string, so this holds whether bgm_id is left out or
    // sent empty.
    EXPECT_TRUE(ctx.backend.requests(kMix).first().json().value("bgm_id").toString().isEmpty());
    EXPECT_EQ(phase(), PlaybackPhase::playing);
}

// The preview stream breaks off after half the audio: cut (the connection
// closes), stalled (no more bytes until the receive limit) or ended as if
// whole (the audio itself is cut short). The break is announced in our own
// words (a network failure's, or broken audio's rather than the audio
// engine's), and the part that arrived is not replayed as the whole.
struct BrokenStreamCase {
    enum How { cut, stall, endedEarly };
    const char* name;
    How how;
    const char* toast;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const BrokenStreamCase& c, std::ostream* os) { *os << c.name; }

class BrokenPreviewStream : public PreviewFixture, public ::testing::WithParamInterface<BrokenStreamCase> {};

TEST_P(BrokenPreviewStream, isAnnouncedAndAskedForAgainOnTheNextTap)
{
    // The service gets a receive limit of 600 ms, so that the stalled case gives up well within
    // the 8000 ms waited for the toast below.
    ctx.container.overrideWithValue(dubbingApiServiceProvider,
                                    std::make_shared<DubbingApiService>(ctx.client(), std::chrono::milliseconds(600)));
    startEditing();
    serve();
    const QByteArray audio = oggTone(3.0);
    // The handler captures this list by reference, so it is declared first and lives for the whole
    // test.
    QList<FakeExchangePtr> open; // a stalled answer stays open
    const auto how = GetParam().how;
    ctx.backend.on("POST", kMix, [audio, how, &open](const FakeExchangePtr& ex) {
        QList<QByteArray> chunks;
        // Whole chunks are sent until half the size is reached, so the last may pass the middle.
        // With 10000 bytes the chunks start at 0, 2048 and 4096, which makes 6144 bytes.
        for (qsizetype i = 0; i < audio.size() / 2; i += 2048)
            chunks.append(audio.mid(i, 2048));
        // The header announces the full 3000 ms although only about half the audio follows. The
        // duration check further down relies on this.
        const FakeHeaders headers{{"Content-Type", "audio/ogg"}, {"X-Duration-Ms", "3000"}};
        if (how == BrokenStreamCase::stall) {
            ex->startChunked(200, headers);
            for (const QByteArray& chunk : chunks)
                ex->sendChunk(chunk);
            open.append(ex);
        } else {
            // The last argument tells the two endings apart: true breaks the connection off, false
            // ends the answer normally, so that only the audio shows that something is missing.
            ex->streamChunks(200, headers, chunks, 2, how == BrokenStreamCase::cut);
        }
    });
    tap();
    // Playback starts on what has arrived without waiting for the whole body, so the break comes
    // when the phase is already playing.
    ASSERT_EQ(phase(), PlaybackPhase::playing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts->shown.contains(QString::fromUtf8(GetParam().toast)); }, 8000))
        << toasts->shown.join('|').toStdString();
    EXPECT_EQ(player->state().status, PlayerStatus::error);
    EXPECT_EQ(phase(), PlaybackPhase::error);
    // The length shown stays the announced one while the body is incomplete.
    if (how != BrokenStreamCase::endedEarly)
        EXPECT_EQ(player->state().duration, std::chrono::milliseconds(3000));
    // The break does not start another mix by itself; only the next tap asks again.
    EXPECT_EQ(count(kMix), 1);

    serve(1.0);
    tap();
    EXPECT_EQ(count(kMix), 2); // not a replay of the part that arrived
    EXPECT_EQ(count(kTts), 1);
    EXPECT_EQ(phase(), PlaybackPhase::playing);
    // The good mix is played to its end, so a second break notice would have had time to appear
    // before the count is checked.
    ASSERT_TRUE(waitStatus(PlayerStatus::stopped));
    EXPECT_EQ(toasts->shown.count(QString::fromUtf8(GetParam().toast)), 1);
}

// The generator turns the names into parts of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPreviewStream,
    ::testing::Values(BrokenStreamCase{"Cut", BrokenStreamCase::cut, "试听中断: 网络错误，请检查网络连接"},
                      BrokenStreamCase{"Stalled", BrokenStreamCase::stall, "试听中断: 网络连接超时，请检查网络"},
                      BrokenStreamCase{"EndedEarly", BrokenStreamCase::endedEarly, "试听中断: 音频数据异常"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrchestratorTest, aRefusedStartIsAFailureAndSavesNoSnapshot)
{
    startEditing();
    serve();
    // The engine goes down before the tap, while the backend still answers, so the failure comes
    // from starting the audio and not from a request.
    engine->deinit(); // the engine refuses every source now
    tap();
    EXPECT_EQ(phase(), PlaybackPhase::error);
    ASSERT_FALSE(toasts->shown.isEmpty());
    EXPECT_TRUE(toasts->shown.last().startsWith(QStringLiteral("播放失败: "))) << toasts->shown.last().toStdString();
    // With neither a mix snapshot nor cached audio left, nothing marks the refused mix as one that
    // could be replayed.
    EXPECT_FALSE(ctx.container.read(mixSnapshotProvider)->state());
    EXPECT_FALSE(player->hasCachedAudio());
    // Leaves the engine initialised again before the fixture is torn down.
    engine->init(48000, 2, 480, VAE_INIT_NULL_OUTPUT);
}

TEST_F(OrchestratorTest, aSupersededMixAnswerChangesNothing)
{
    startEditing();
    serve(1.0);
    tap();
    ASSERT_EQ(phase(), PlaybackPhase::playing);
    // Held only after the first mix has been answered, so it catches the mix that the end of the
    // scroll asks for.
    auto held = ctx.backend.hold("POST", kMix);
    auto task = orchestrator->onWaveformScrollEnd();
    ASSERT_TRUE(held->waitFor(1));
    // Taken while the second mix is open, to be compared once its late answer has come in.
    const auto snapshot = ctx.container.read(mixSnapshotProvider)->state();
    runTask(orchestrator->invalidateCache());
    // invalidateCache() cancels the open mix through its token. The reason reads "new mix request"
    // although no new request follows here.
    EXPECT_TRUE(orchestrator->mixToken()->isCancelled());
    EXPECT_EQ(orchestrator->mixToken()->reason(), QStringLiteral("new mix request"));
    // The late answer is a good one on purpose: if it were not dropped, it would play and leave
    // cached audio behind.
    held->releaseAll(FakeResponse::text(200, oggTone(1.0), "audio/ogg"));
    runTask(std::move(task));
    ASSERT_TRUE(waitForPostedEvents(3)); // what the ended task set off has run
    EXPECT_EQ(phase(), PlaybackPhase::idle);
    EXPECT_EQ(ctx.container.read(mixSnapshotProvider)->state(), snapshot);
    EXPECT_FALSE(player->hasCachedAudio());
}

// The window closes while a preview waits for the music analysis or the mix:
// the container ends, but the tap's task (the page's, which holds the
// orchestrator) still runs. The late answer ends that task and reaches none
// of the container's services.
struct EndedContainerCase {
    const char* name;
    // Points at one of the path constants and is dereferenced only inside the test.
    const QString* held;
    // With music pending the tap stops at the analysis, before any mix; without it the tap gets as
    // far as the mix.
    bool pendingMusic;
};

void PrintTo(const EndedContainerCase& c, std::ostream* os) { *os << c.name; }

class AnswerAfterTheContainerEnded : public PreviewFixture,
                                     public ::testing::WithParamInterface<EndedContainerCase> {};

TEST_P(AnswerAfterTheContainerEnded, endsTheTapAndTouchesNothing)
{
    const EndedContainerCase& c = GetParam();
    serve(1.0);
    auto held = ctx.backend.hold("POST", *c.held);
    // A recorder of its own, so that any toast in it can only have come through the container that
    // ends.
    auto lateToasts = std::make_shared<RecordingToasts>();
    // A second container is built because the test destroys it halfway, while the fixture's own
    // has to last until teardown.
    auto container = std::make_unique<Container>();
    container->overrideWithValue<SharedPreferences>(sharedPreferencesProvider, ctx.preferences);
    container->overrideWithValue(deviceInfoProvider, ctx.deviceInfo);
    container->overrideWithValue<SecureStorage>(secureStorageProvider, ctx.secure);
    container->overrideWithValue<GlobalNavigator>(globalNavigatorProvider, ctx.navigator);
    container->overrideWithValue<ToastService>(toastServiceProvider, lateToasts);
    const QString base = ctx.backend.baseUrl();
    // Inside this lambda c is the container that builds the client and hides the test case of the
    // same name. The client is released with deleteLater(), so the event loop destroys it and not
    // the container's teardown itself.
    container->overrideWith(apiClientProvider, [base](Container& c) {
        return std::shared_ptr<ApiClient>(new ApiClient(c.read(deviceInfoProvider), c.read(tokenStorageProvider), &c, base),
                                          [](ApiClient* client) { client->deleteLater(); });
    });
    auto editing = container->read(dubbingProvider);
    editing->initEditing(testSpeaker(), QStringLiteral("你好"));
    if (c.pendingMusic)
        editing->setPendingBgm(QStringLiteral("https://example.com/a.mp3"), QStringLiteral("曲子"));
    // The test lets go of the editing state, so that it does not keep it alive beyond the
    // container.
    editing.reset();
    std::shared_ptr<PlaybackOrchestrator> kept = container->read(playbackOrchestratorProvider);
    bool finished = false;
    // The orchestrator is passed by value because a coroutine copies its parameters into its
    // frame, which then owns it. A capture would belong to the lambda object instead and could
    // dangle after a suspension.
    auto tap = [](std::shared_ptr<PlaybackOrchestrator> o, bool* done) -> QCoro::Task<> {
        co_await o->togglePlay(false, QStringLiteral("你好"));
        *done = true;
    };
    auto task = tap(kept, &finished);
    kept.reset(); // only the task holds it now, as the page's tap does
    ASSERT_TRUE(held->waitFor(1));
    // The order matters: the request has arrived, the container ends, and only then is the answer
    // released.
    container.reset();

    // An error is sent because it would normally raise a toast, so silence shows that the ended
    // services were not reached.
    held->releaseAll(FakeResponse::error(500, QStringLiteral("internal_server_error")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    EXPECT_TRUE(lateToasts->shown.isEmpty()) << lateToasts->shown.join(QLatin1Char('|')).toStdString();
    // In the music case a failed analysis would normally go on to a voice-only mix, so 0 shows
    // that the tap stopped. In the other case the 1 is the held request itself.
    EXPECT_EQ(count(kMix), c.pendingMusic ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, AnswerAfterTheContainerEnded,
                         ::testing::Values(EndedContainerCase{"musicAnalysis", &kBgm, true},
                                           EndedContainerCase{"mix", &kMix, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrchestratorTest, anEmptyScriptOnlyToasts)
{
    startEditing(QString());
    // Blanks alone count as an empty script. Comparing the whole list below also shows that the
    // toast comes exactly once.
    tap(false, QStringLiteral("   "));
    EXPECT_EQ(toasts->shown, QStringList{QStringLiteral("请输入配音文本")});
    EXPECT_EQ(phase(), PlaybackPhase::idle);
    EXPECT_EQ(count(kTts), 0);
}

// --- the page's entry and the processing dialog -----------------------------

class ProcessingDialogTest : public PreviewFixture {
protected:
    ProcessingDialogTest()
    {
        AppRouter::setAnimationsEnabled(false);
        page.setProperty("routePage", true);
        page.resize(390, 700);
        auto* layout = new QVBoxLayout(&page);
        field = new QLineEdit(&page);
        layout->addWidget(field);
        page.show();
        // The text is read through the callback when it is needed, so a test can fill the field
        // after the mixin has been built.
        mixin = new PlaybackControlMixin(ctx.container, &page, [this] { return field->text(); });
    }
    ~ProcessingDialogTest() override
    {
        // The mixin goes first because it was given a pointer to the page. Dialogs still open are
        // then deleted while the page and the fixture are whole.
        delete mixin;
        for (auto* d : page.findChildren<OverlayDialog*>())
            delete d;
    }
    ProcessingDialog* dialog() { return ProcessingDialog::find(&page); }
    // True for any overlay on the page, not only the processing dialog, so "no dialog" in these
    // tests means none of any kind.
    bool dialogOpen() { return OverlayDialog::topmost(&page) != nullptr; }
    bool waitDialogGone() { return QTest::qWaitFor([&] { return !dialogOpen(); }, 5000); }

    QWidget page;
    QLineEdit* field = nullptr;
    // Owned by the fixture and deleted in its destructor, unlike the field, which is a child of
    // the page.
    PlaybackControlMixin* mixin = nullptr;
};

TEST_F(ProcessingDialogTest, showsSynthesisThenMixingAndClosesWhenPlaying)
{
    startEditing();
    field->setText(QStringLiteral("你好"));
    // The field gets the focus first, so that the tap can be seen to take it away.
    field->setFocus();
    QList<QByteArray> blocks{sseProgress(40, QStringLiteral("语音合成中...")),
                             sseEvent(QStringLiteral("done"), ttsDone(QStringLiteral("t1")))};
    onEventStream(ctx.backend, kTts, blocks, 300);
    // Holding the mix keeps the dialog at its mixing message until the test has read it.
    auto held = ctx.backend.hold("POST", kMix);
    auto task = mixin->handlePlayPreview();
    // Checked straight after the call: the focus is dropped and the dialog opened before the task
    // first waits for anything.
    EXPECT_FALSE(field->hasFocus());
    ASSERT_TRUE(dialogOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() && dialog()->progress() == 40; }, 5000));
    EXPECT_EQ(dialog()->message(), QStringLiteral("语音合成中..."));
    ASSERT_TRUE(held->waitFor(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog()->message() == QStringLiteral("混音中..."); }, 5000));
    held->releaseAll(FakeResponse::text(200, oggTone(1.0), "audio/ogg"));
    runTask(std::move(task));
    EXPECT_EQ(phase(), PlaybackPhase::playing);
    EXPECT_TRUE(waitDialogGone());
}

// The editor opens with its speaker still loading (a slow backend): a tap on
// "试听" says so at once instead of doing nothing.
TEST_F(ProcessingDialogTest, aTapWhileTheSpeakerLoadsIsAnswered)
{
    dubbing->reset(); // the editor's state before its speaker has loaded
    field->setText(QStringLiteral("你好"));
    serve();
    runTask(mixin->handlePlayPreview());
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(toasts->shown, QStringList{QStringLiteral("发音人加载中，请稍候再试听")});
    EXPECT_EQ(count(kTts), 0);

    startEditing(); // the speaker has arrived
    runTask(mixin->handlePlayPreview());
    EXPECT_EQ(phase(), PlaybackPhase::playing);
    // A total of 1 also shows that the earlier tap left nothing queued that went out once the
    // speaker was there.
    EXPECT_EQ(count(kTts), 1);
}

TEST_F(ProcessingDialogTest, pauseAndResumeOpenNoDialog)
{
    startEditing();
    field->setText(QStringLiteral("你好"));
    // Long enough to be still playing when it is paused and then resumed.
    serve(3.0);
    runTask(mixin->handlePlayPreview());
    ASSERT_TRUE(waitDialogGone());
    ASSERT_TRUE(waitStatus(PlayerStatus::playing));
    // The task is kept so that the dialog can be looked for before it runs on. A dialog that
    // opened and closed again would be missed afterwards.
    auto pause = mixin->handlePlayPreview();
    EXPECT_FALSE(dialogOpen());
    runTask(std::move(pause));
    EXPECT_EQ(player->state().status, PlayerStatus::paused);
    auto resume = mixin->handlePlayPreview();
    EXPECT_FALSE(dialogOpen());
    runTask(std::move(resume));
    EXPECT_EQ(player->state().status, PlayerStatus::playing);
}

TEST_F(ProcessingDialogTest, cancelAndBackRequestCancelTheSynthesis)
{
    startEditing();
    field->setText(QStringLiteral("你好"));
    serve();
    auto held = ctx.backend.hold("POST", kTts);
    auto task = mixin->handlePlayPreview();
    ASSERT_TRUE(held->waitFor(1));
    ASSERT_TRUE(dialogOpen());
    // A back request does not close the dialog by itself: it cancels.
    OverlayDialog::topmost(&page)->handleBlockedBack();
    EXPECT_EQ(phase(), PlaybackPhase::cancelled);
    // The cancelled task is run to its end before the second tap, so that the two do not overlap.
    runTask(std::move(task));
    EXPECT_TRUE(waitDialogGone());
    EXPECT_EQ(count(kMix), 0);

    // The cancel button does the same.
    auto again = ctx.backend.hold("POST", kTts);
    // A cancelled phase does not block the next tap, which sends a synthesis request again.
    auto second = mixin->handlePlayPreview();
    ASSERT_TRUE(again->waitFor(1));
    // Found by its object name, so the test does not depend on the label of the button.
    auto* cancel = dialog()->findChild<QPushButton*>(QStringLiteral("processingCancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(phase(), PlaybackPhase::cancelled);
    runTask(std::move(second));
    EXPECT_TRUE(waitDialogGone());
}

TEST_F(ProcessingDialogTest, closesOnlyOnceItIsTheTopDialog)
{
    startEditing();
    field->setText(QStringLiteral("你好"));
    serve(1.0);
    auto held = ctx.backend.hold("POST", kMix);
    auto task = mixin->handlePlayPreview();
    ASSERT_TRUE(held->waitFor(1));
    // A QPointer turns null when the dialog is deleted, so the checks below can tell a dialog that
    // is closing from one that is gone.
    QPointer<ProcessingDialog> processing = dialog();
    ASSERT_TRUE(processing);
    auto* cover = new OverlayDialog(&page); // something opened over it
    cover->open();
    held->releaseAll(FakeResponse::text(200, oggTone(1.0), "audio/ogg"));
    runTask(std::move(task));
    ASSERT_EQ(phase(), PlaybackPhase::playing);
    ASSERT_TRUE(waitForPostedEvents(3)); // the dialog has been told to close
    EXPECT_TRUE(processing && processing->isClosing());
    EXPECT_TRUE(processing && !processing->parentWidget()->isHidden()); // still there, under the cover
    // Closing the cover puts the processing dialog on top, so its pending close can finish and the
    // dialog is deleted.
    cover->finish({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processing; }, 5000));
}

TEST_F(ProcessingDialogTest, aWaveformCommitWritesTheOffsetAndMixesAgain)
{
    startEditing();
    serve(1.0);
    // A first preview, so that the commit has something to mix again. It goes through the
    // orchestrator directly and opens no dialog.
    runTask(orchestrator->togglePlay(false, QStringLiteral("你好")));
    WaveformScrollMixin waves(ctx.container, &page);
    // This only writes the delay into the editing state. The new mix is asked for when the drag
    // ends.
    waves.updateDelayToMixParams(std::nullopt, 1500);
    EXPECT_EQ(editingOf(dubbing->state())->mixParams.voiceDelayMs, 1500);
    runTask(waves.onWaveformDragEnd());
    EXPECT_EQ(count(kMix), 2);
    // A missing value would read as 0, so 1500 shows that the delay really went out with the
    // second mix.
    EXPECT_EQ(ctx.backend.requests(kMix).last().json().value("params").toObject().value("voice_delay_ms").toInt(),
              1500);
    EXPECT_EQ(phase(), PlaybackPhase::playing);
}

} // namespace
