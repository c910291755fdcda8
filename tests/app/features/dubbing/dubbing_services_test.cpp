/*
 * Tests the dubbing services and their notifier against a scripted backend: speech synthesis,
 * music analysis and the export of a finished work. A base fixture puts recording doubles into the
 * provider container and drives one shared notifier; the export fixture builds on it with a
 * signed-in session and a manual clock. Requests go through the real services to the fake routes,
 * and the tests then compare the notifier's state, the recorded requests and the toasts. The later
 * tests deal with an export whose answer breaks off: the works list is read before and after it,
 * on a schedule of pauses, to tell whether the work was saved.
 */
#include "fake_backend/backend_test_context.h"
#include "param_names.h"
#include "fake_backend/dubbing_routes.h"
#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/providers/bgm_service_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/tts_service_provider.h"
#include "features/dubbing/providers/tts_snapshot_provider.h"
#include "features/dubbing/services/dubbing_api_service.h"
#include "qcoro_test_helpers.h"
#include "scripted_store/manual_clock.h"
#include "shared/services/toast_service.h"
#include "shared/services/ui_clock.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kTts = QStringLiteral("/api/v1/dubbing/tts");
const QString kBgm = QStringLiteral("/api/v1/dubbing/bgm");
const QString kExport = QStringLiteral("/api/v1/dubbing/export");

// Equality over text and duration lets a test compare the whole list of toasts, so an extra toast,
// a missing one or a wrong order fails too.
struct Toast {
    QString text;
    qint64 ms;
    bool operator==(const Toast&) const = default;
};

// Stands in for the toast service and keeps what would have been shown, in order. An empty list is
// how the tests prove that a failure stayed silent.
class RecordingToasts : public ToastService {
public:
    void show(const QString& text, std::chrono::milliseconds duration) override
    {
        shown.append({text, duration.count()});
    }
    QList<Toast> shown;
};

// Two speakers made with the same id but different rates differ in maxSampleRate alone, which the
// snapshot check in the first test depends on.
Speaker speaker(qint64 id, int rate = 24000)
{
    Speaker s;
    s.id = id;
    s.name = QStringLiteral("发音人");
    s.maxSampleRate = rate;
    return s;
}

// The editing state's history, one entry per change.
class StateLog {
public:
    explicit StateLog(DubbingNotifier& n) : m_notifier(n)
    {
        // The notifier is the context object, so the connection lasts as long as the notifier and
        // not as long as the log. A log therefore has to stay in scope while states can still
        // change.
        QObject::connect(&n, &DubbingNotifier::stateChanged, &n, [this] { states.append(m_notifier.state()); });
    }
    // Holds copies taken at the moment of the signal, so an early entry still shows its old
    // progress after later changes.
    QList<DubbingState> states;

private:
    DubbingNotifier& m_notifier;
};

class DubbingServicesFixture : public ::testing::Test {
protected:
    // The doubles are registered before the dubbing provider is first read, so whatever the
    // notifier looks up while it is built already finds them.
    DubbingServicesFixture()
    {
        ctx.container.overrideWithValue<ToastService>(toastServiceProvider, toasts);
        refresh->refreshProfile = [this] { ++profileRefreshes; };
        ctx.container.overrideWithValue(profileRefreshProvider, refresh);
        dubbing = ctx.container.read(dubbingProvider);
    }

    // Passing no speaker puts the notifier into an editing state that cannot be synthesised.
    // Calling this again replaces whatever state was there, an error included.
    void startEditing(std::optional<Speaker> s = speaker(1), const QString& text = QStringLiteral("你好"))
    {
        dubbing->initEditing(std::move(s), text);
    }
    // Throws std::bad_variant_access when the dubbing is not being edited, so a call also checks
    // the variant. The reference points into the notifier's state: copy it before an action that
    // replaces the state if the old value is needed afterwards.
    const DubbingStateEditing& editing() const { return std::get<DubbingStateEditing>(dubbing->state()); }
    // Gives an empty optional when there was nothing to send or when the failure was already told
    // by a toast. A sign-in error comes out as an ApiError instead.
    std::optional<TtsResult> synthesize()
    {
        auto service = ctx.container.read(ttsServiceProvider);
        return runTask(service->synthesize());
    }

    // Members are destroyed in reverse order, so the fixture lets go of its notifier first and of
    // the context with its container and backend last. The doubles are initialised here, before
    // the constructor body hands them to the container.
    BackendTestContext ctx;
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<ProfileRefresh> refresh = std::make_shared<ProfileRefresh>();
    int profileRefreshes = 0;
    std::shared_ptr<DubbingNotifier> dubbing;
};

// The result has to arrive twice, returned to the caller and stored in the editing state, with the
// processing flag cleared and progress at 100 although the last progress event said 40.
TEST_F(DubbingServicesFixture, synthesisStoresItsResultAndReportsProgress)
{
    onEventStream(ctx.backend, kTts, {sseProgress(40, "合成中"), sseEvent("done", ttsDone("t1"))});
    startEditing(speaker(3, 48000), QStringLiteral("你好[0.5秒]世界"));
    StateLog log(*dubbing);
    const auto result = synthesize();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(editing().ttsResult, result);
    EXPECT_FALSE(editing().isProcessing);
    EXPECT_EQ(editing().progress, 100);

    // The first change comes from the service itself, before an event is handled, and carries its
    // own message. The second is the backend's progress event with 40 percent.
    const auto* first = editingOf(log.states.first());
    EXPECT_TRUE(first->isProcessing);
    EXPECT_EQ(first->progressMessage, "语音合成中...");
    EXPECT_EQ(editingOf(log.states.at(1))->progress, 40);

    const QJsonObject body = ctx.backend.requests(kTts).first().json();
    EXPECT_EQ(body.value("speaker_id").toInt(), 3);
    EXPECT_EQ(body.value("sample_rate").toInt(), 48000);
    // The script travels as markup that begins with a speak element. The bracketed half-second
    // pause has to be converted on the way, or the backend would get it as words to read out.
    EXPECT_TRUE(body.value("text").toString().startsWith("<speak"));
    EXPECT_FALSE(body.value("text").toString().contains("[0.5秒]"));

    // Saving the snapshot ties the synthesis id to the settings in use, here the speaker's 48000.
    // While they match, no new synthesis is needed; the same speaker 3 at 24000 is enough to make
    // the stored one stale.
    ctx.container.read(ttsSnapshotProvider)->save(result->ttsId);
    EXPECT_EQ(ctx.container.read(ttsSnapshotProvider)->state()->sampleRate, 48000);
    EXPECT_FALSE(needNewTts(ctx.container));
    dubbing->updateSpeaker(speaker(3, 24000));
    EXPECT_TRUE(needNewTts(ctx.container));
}

// Covers an empty script, a missing speaker and a reset dubbing in turn. These calls come back
// empty without a toast, and the request count at the end spans every route, so a single stray
// request from an earlier step would fail it.
TEST_F(DubbingServicesFixture, nothingIsSentWithoutScriptOrSpeakerOrOutsideEditing)
{
    startEditing(speaker(1), QString());
    EXPECT_FALSE(synthesize().has_value());
    startEditing(std::nullopt, QStringLiteral("稿"));
    EXPECT_FALSE(synthesize().has_value());
    EXPECT_FALSE(editing().isProcessing);
    // After the reset there is no editing state to attach a result to, so the music analysis gives
    // up before it sends its request.
    dubbing->reset();
    auto bgm = ctx.container.read(bgmServiceProvider);
    EXPECT_FALSE(runTask(bgm->parse("曲", "https://m/a.mp3")).has_value());
    EXPECT_EQ(ctx.backend.requests().size(), 0);
    EXPECT_TRUE(toasts->shown.isEmpty());
}

// One failing answer of the synthesis route and the toast it must lead to. The block is the
// complete content of the event stream.
struct FailureToastCase {
    const char* name;
    QByteArray block;
    Toast expected;
};

// GoogleTest finds this through the argument's namespace and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const FailureToastCase& c, std::ostream* os) { *os << c.name; }

class SynthesisFailureToasts : public DubbingServicesFixture,
                               public ::testing::WithParamInterface<FailureToastCase> {};

// The failure is spent on the toast: the caller gets an empty result and no exception, and the
// editor is usable again.
TEST_P(SynthesisFailureToasts, showTheMessageLongerWhenItIsLong)
{
    onEventStream(ctx.backend, kTts, {GetParam().block});
    startEditing();
    EXPECT_FALSE(synthesize().has_value());
    EXPECT_FALSE(editing().isProcessing);
    EXPECT_EQ(toasts->shown, QList<Toast>{GetParam().expected});
}

// The first two rows sit on either side of the limit: 30 characters stay 2000 ms, 31 stay 5000 ms.
// The character used takes three bytes in UTF-8, so 30 of them are 90 bytes, and a limit counted
// in bytes would fail the first row. The third row has no message and falls back to the error
// kind's text; the fourth ends after a progress event, without a result or an error.
INSTANTIATE_TEST_SUITE_P(
    Table, SynthesisFailureToasts,
    ::testing::Values(
        FailureToastCase{"30 characters", sseError("internal_server_error", QString(30, QChar(0x4E00))),
                         {QString(30, QChar(0x4E00)), 2000}},
        FailureToastCase{"31 characters", sseError("internal_server_error", QString(31, QChar(0x4E00))),
                         {QString(31, QChar(0x4E00)), 5000}},
        FailureToastCase{"kind's default text", sseError("tts_cache_expired"), {"TTS 缓存已过期", 2000}},
        FailureToastCase{"stream without result", sseProgress(10, "x"), {"TTS 合成失败", 2000}}),
    vemora::test::CaseNameOf());

// Unlike the failures in the table above, a sign-in error is passed on, so that the caller can
// deal with the session. The processing flag still has to be cleared on the way out, or the editor
// would stay blocked.
TEST_F(DubbingServicesFixture, signInErrorsAreRaisedToTheCaller)
{
    onEventStream(ctx.backend, kTts, {sseError("authentication_error")});
    startEditing();
    try {
        synthesize();
        // FAIL leaves the test function at once, so a synthesis that returns normally cannot slip
        // through as a pass.
        FAIL() << "expected the sign-in error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.type(), ApiErrorType::authentication);
    }
    EXPECT_FALSE(editing().isProcessing);
    EXPECT_TRUE(toasts->shown.isEmpty());
}

// Music analysis differs from synthesis in its failure: it returns empty and shows no toast,
// leaving it to the caller to say something. The failed renewal during an export, tested further
// down, relies on this to end with a single toast.
TEST_F(DubbingServicesFixture, musicAnalysisKeepsThePendingMusicAndShowsNothingOnFailure)
{
    onEventStream(ctx.backend, kBgm, {sseProgress(30, "解析中"), sseEvent("done", bgmDone("b1"))});
    startEditing();
    dubbing->setPendingBgm("https://m/a.mp3", "晨曦");
    auto bgm = ctx.container.read(bgmServiceProvider);
    const auto result = runTask(bgm->parse("晨曦", "https://m/a.mp3"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bgmUrl, "https://m/a.mp3");
    EXPECT_EQ(result->bgmName, "晨曦");
    EXPECT_EQ(editing().bgmResult, result);
    // A stored result does not use up the pending choice; both stand side by side in the editing
    // state.
    EXPECT_EQ(editing().pendingBgmUrl, QStringLiteral("https://m/a.mp3"));

    // Scripts the same route anew for the second analysis. Its failure must leave the result of
    // the first one in place.
    onEventStream(ctx.backend, kBgm, {sseError("internal_server_error", "坏了")});
    EXPECT_FALSE(runTask(bgm->parse("x", "https://m/x.mp3")).has_value());
    EXPECT_FALSE(editing().isProcessing);
    EXPECT_EQ(editing().bgmResult, result);
    EXPECT_TRUE(toasts->shown.isEmpty());
}

// The reply belongs to a dubbing that was reset and started again while the request was under way.
// Both dubbings are in the editing variant, so looking at the variant alone would not tell them
// apart; the old reply must be dropped all the same.
TEST_F(DubbingServicesFixture, aReplyForADubbingThatWasReplacedIsNotStored)
{
    auto held = ctx.backend.hold("POST", kTts);
    startEditing(speaker(1), QStringLiteral("旧稿"));
    auto service = ctx.container.read(ttsServiceProvider);
    // The outer optional says whether the coroutine has finished, the inner one whether it brought
    // a result. Without the outer one, a run still waiting and a dropped reply would look alike.
    std::optional<std::optional<TtsResult>> outcome;
    // The service is a parameter by value, so the coroutine frame owns a share of it across the
    // suspension. The captures live in the lambda object and not in the frame, which is why the
    // lambda is a named local that outlives the task.
    auto run = [&](std::shared_ptr<TtsService> s) -> QCoro::Task<> { outcome = co_await s->synthesize(); };
    auto task = run(service);
    // The request must have reached the backend before the reset; otherwise the test would replace
    // the dubbing before the old script was ever sent.
    ASSERT_TRUE(held->waitFor(1));
    dubbing->reset();
    startEditing(speaker(2), QStringLiteral("新稿"));
    held->exchanges().first()->respond(
        FakeResponse::text(200, sseEvent("done", ttsDone("old")), "text/event-stream"));
    // Runs the event loop until the coroutine has resumed, as the reply is delivered through it.
    // Five seconds bound a run that hangs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
    EXPECT_FALSE(outcome->has_value());
    EXPECT_FALSE(editing().ttsResult.has_value());
    EXPECT_EQ(editing().text, "新稿");
}

// --- export ---------------------------------------------------------------

QByteArray done(const QString& workId) { return sseEvent("done", QJsonObject{{"work_id", workId}}); }

// Builds on the base fixture, whose constructor has already run, and adds what an export needs: a
// session, a clock under the test's control and ways to look at the requests that were sent.
class ExportFixture : public DubbingServicesFixture {
protected:
    // Signed in. The pauses between looks at the works list after a broken
    // answer end at once unless a test holds them, and move the clock on by
    // their length as they end.
    ExportFixture()
    {
        ctx.container.overrideWithValue<UiClock>(uiClockProvider, clock);
        // A pause listed in held waits until the test fires it. With the list empty, the whole
        // schedule of looks runs through without real waiting.
        clock->held.clear();
        clock->advancesOnSleep = true;
        // The tokens are stored before the auth provider is first read, and its initialisation is
        // awaited, so a test starts with a settled session and not in the middle of restoring one.
        ctx.storeTokens(makeJwtExpiringIn(3600), QStringLiteral("refresh"));
        auth = ctx.container.read(authProvider);
        runTask(auth->initialized());
    }

    // Puts the synthesis result straight into the state without asking the backend. Requests
    // counted on the synthesis route are therefore renewals made by the export.
    void editWithSynthesis(const QString& ttsId = QStringLiteral("t1"))
    {
        startEditing();
        dubbing->setTtsResult(TtsResult{ttsId, {1}, 10, 1000, {}});
    }
    // A source names the existing work being revised; without one the export makes a new work. The
    // call returns when the export has ended, so a test that has to act in the middle starts the
    // task itself.
    void exportNow(std::optional<QString> source = {}, const QString& title = QStringLiteral("早安"))
    {
        runTask(dubbing->exportDubbing(std::move(source), title));
    }
    // Bodies in the order they were sent, which lets a test compare a retry with the first
    // attempt.
    QList<QJsonObject> exportBodies() const
    {
        QList<QJsonObject> bodies;
        for (const auto& r : ctx.backend.requests(kExport))
            bodies.append(r.json());
        return bodies;
    }
    // Reads of the works list since the export was sent.
    int worksReadsAfterExport() const
    {
        int reads = 0;
        bool sent = false;
        for (const auto& r : ctx.backend.requests()) {
            // Turns true at the export request and stays true, so the read that records the list
            // beforehand is left out. For a list read, the export and two more list reads, the
            // result is 2.
            sent = sent || r.path == kExport;
            reads += sent && r.method == "GET" && r.path == QLatin1String(kWorks);
        }
        return reads;
    }

    static constexpr const char* kWorks = "/api/v1/dubbing-works";
    std::shared_ptr<ManualUiClock> clock = std::make_shared<ManualUiClock>();
    std::shared_ptr<AuthNotifier> auth;
};

// Follows an export without trouble from start to end. The source work and the title have to reach
// the request body along with the id of the synthesis.
TEST_F(ExportFixture, progressEventsDriveTheStateUntilTheWorkExists)
{
    const QJsonObject step{{"step", "uploading"}, {"percent", 60}, {"message", "上传中"},
                           {"detail", QJsonObject{{"loaded", 6}, {"total", 10}}}};
    onEventStream(ctx.backend, kExport, {sseEvent("progress", step), done("w1")});
    editWithSynthesis();
    StateLog log(*dubbing);
    exportNow(QStringLiteral("src-9"));

    // Exactly three changes: the start, the one progress event and the completion. The start state
    // is set without waiting for the backend, hence mixing at 0 percent with no detail.
    ASSERT_EQ(log.states.size(), 3);
    EXPECT_EQ(log.states[0], DubbingState(DubbingStateExporting{ExportStep::mixing, 0, "准备中...", std::nullopt}));
    EXPECT_EQ(log.states[1], DubbingState(DubbingStateExporting{ExportStep::uploading, 60, "上传中",
                                                                ExportProgressDetail{6, 10}}));
    EXPECT_EQ(log.states[2], DubbingState(DubbingStateExportCompleted{"w1"}));
    // A finished export refreshes the profile once.
    EXPECT_EQ(profileRefreshes, 1);
    const QJsonObject body = exportBodies().first();
    EXPECT_EQ(body.value("tts_id").toString(), "t1");
    EXPECT_EQ(body.value("source_work_id").toString(), "src-9");
    EXPECT_EQ(body.value("title").toString(), "早安");
}

// The first export answer says the synthesis has expired, the second succeeds. In between, the
// notifier renews the synthesis by itself and the user does nothing.
TEST_F(ExportFixture, anExpiredSynthesisIsRenewedAndTheExportRetriedWithTheNewId)
{
    onEventStreamSequence(ctx.backend, kExport, {{sseError("tts_cache_expired")}, {done("w2")}});
    onEventStream(ctx.backend, kTts, {sseProgress(50, "合成中"), sseEvent("done", ttsDone("t-new"))});
    editWithSynthesis("t-old");
    StateLog log(*dubbing);
    exportNow();

    // Reduces each state to a short label, so that the path through the variants can be compared
    // as one list. An idle editing state is labelled with its synthesis id, which shows when the
    // new id takes over.
    QStringList kinds;
    for (const DubbingState& s : log.states) {
        if (const auto* e = std::get_if<DubbingStateExporting>(&s))
            kinds << "exporting:" + e->message;
        else if (const auto* e = editingOf(s))
            kinds << (e->isProcessing ? "editing:processing" : "editing:" + e->ttsResult->ttsId);
        else if (std::holds_alternative<DubbingStateExportCompleted>(s))
            kinds << "completed";
        else
            kinds << "other";
    }
    // Drops every repeat and not just neighbouring ones, so the list gives the order of first
    // appearances. The start of the synthesis and its 50 percent event both become
    // "editing:processing" and count once.
    kinds.removeDuplicates();
    // The dubbing returns to editing between the two exports because the synthesis service works
    // only on an editing state; in another state it would send nothing. The second export starts
    // with its own message.
    EXPECT_EQ(kinds, (QStringList{"exporting:准备中...", "editing:t-old", "editing:processing", "editing:t-new",
                                  "exporting:重新准备中...", "completed"}));
    const auto bodies = exportBodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[1].value("tts_id").toString(), "t-new");
}

// Every attempt finds the synthesis expired, which must not loop for ever. Three exports with a
// renewal between them make two syntheses; after the third refusal no renewal follows and the
// expiry itself becomes the error.
TEST_F(ExportFixture, threeExpiredAttemptsEndInTheErrorVariant)
{
    onEventStream(ctx.backend, kExport, {sseError("tts_cache_expired")});
    onEventStream(ctx.backend, kTts, {sseEvent("done", ttsDone("t-again"))});
    editWithSynthesis();
    exportNow();
    EXPECT_EQ(ctx.backend.requestCount(kExport), 3);
    EXPECT_EQ(ctx.backend.requestCount(kTts), 2);
    const auto* error = std::get_if<DubbingStateError>(&dubbing->state());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorType, QStringLiteral("tts_cache_expired"));
    EXPECT_EQ(error->message, "TTS 缓存已过期");
}

// The export finds the music expired and the renewed analysis fails as well. The export is then
// not sent again, and the user is back in the editing state and not in an error.
TEST_F(ExportFixture, aFailedRenewalLeavesTheUserEditing)
{
    onEventStream(ctx.backend, kExport, {sseError("bgm_cache_expired")});
    onEventStream(ctx.backend, kBgm, {sseError("internal_server_error", "坏了")});
    editWithSynthesis();
    // The address kept in the result is what the renewal sends to the analysis route, so a music
    // result without it could not be renewed.
    dubbing->setBgmResult(BgmResult{"b1", "https://m/a.mp3", "晨曦", {1}, 10, 1000, {}});
    exportNow();
    EXPECT_EQ(ctx.backend.requestCount(kExport), 1);
    EXPECT_EQ(ctx.backend.requests(kBgm).first().json().value("bgm_url").toString(), "https://m/a.mp3");
    ASSERT_TRUE(editingOf(dubbing->state()));
    EXPECT_FALSE(editing().isProcessing);
    // One toast with the text of the expiry. The renewal's own message does not show up, as the
    // analysis keeps quiet about its failures.
    EXPECT_EQ(toasts->shown, (QList<Toast>{Toast{"BGM 缓存已过期", 2000}}));
    // Editing goes on.
    dubbing->updateText(QStringLiteral("改过的稿"));
    EXPECT_EQ(editing().text, "改过的稿");
}

// The backend reports expired music although the dubbing has none. There is nothing to renew, so
// the export ends in the error at the first answer, with no analysis and no retry.
TEST_F(ExportFixture, expiredMusicWithoutMusicFailsAtOnce)
{
    onEventStream(ctx.backend, kExport, {sseError("bgm_cache_expired")});
    editWithSynthesis();
    exportNow();
    EXPECT_EQ(ctx.backend.requestCount(kExport), 1);
    EXPECT_EQ(ctx.backend.requestCount(kBgm), 0);
    const auto* error = std::get_if<DubbingStateError>(&dubbing->state());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorType, QStringLiteral("bgm_cache_expired"));
}

// An exhausted quota is answered with a plain 422 and no event stream. The error carries the
// editing state it interrupted, so the user can go back to it and export again without losing
// work.
TEST_F(ExportFixture, quotaExhaustionKeepsTheEditingStateForASecondExport)
{
    ctx.backend.onResponse("POST", kExport, FakeResponse::error(422, "quota_exceeded"));
    editWithSynthesis();
    dubbing->setBgmResult(BgmResult{"b-old", "u", "n", {1}, 10, 1000, {}});
    dubbing->setPendingBgm("https://m/new.mp3", "新曲");
    // A copy, because editing() refers into the state that the export is about to replace.
    const DubbingStateEditing before = editing();
    exportNow();
    const auto* error = std::get_if<DubbingStateError>(&dubbing->state());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "配额已用尽");
    EXPECT_EQ(error->errorType, QStringLiteral("quota_exceeded"));
    EXPECT_EQ(error->previousState, before);

    // Leaving the error has to restore the editing state in full, the synthesis, the music and the
    // pending choice included. The second request can then equal the first field for field.
    dubbing->clearError();
    EXPECT_EQ(editing(), before);
    onEventStream(ctx.backend, kExport, {done("w3")});
    exportNow();
    EXPECT_EQ(dubbing->state(), DubbingState(DubbingStateExportCompleted{"w3"}));
    const auto bodies = exportBodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[0], bodies[1]);
    // Music that is only pending is not part of an export.
    EXPECT_EQ(bodies[0].value("bgm_id").toString(), "b-old");
}

// A second call while the first export is held open must return without a request and without
// touching the state. A double click would otherwise produce two works.
TEST_F(ExportFixture, anExportIsNeverStartedTwice)
{
    auto held = ctx.backend.hold("POST", kExport);
    editWithSynthesis();
    bool finished = false;
    auto run = [&](std::shared_ptr<DubbingNotifier> n) -> QCoro::Task<> {
        co_await n->exportDubbing(std::nullopt, QStringLiteral("a"));
        finished = true;
    };
    auto first = run(dubbing);
    ASSERT_TRUE(held->waitFor(1));
    // A copy of the state during the first export, to compare with after the second call has
    // returned.
    const DubbingState exporting = dubbing->state();
    exportNow();
    EXPECT_EQ(dubbing->state(), exporting);
    held->releaseAll(FakeResponse::text(200, done("w4"), "text/event-stream"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    // Counted after the first export has finished, so a second request that was merely put off
    // would show here as well.
    EXPECT_EQ(ctx.backend.requestCount(kExport), 1);
}

// An export that keeps reporting progress is given up at the overall limit;
// the backend may still finish it, so nothing is claimed either way.
TEST_F(ExportFixture, anExportPastTheOverallLimitDoesNotClaimAnOutcome)
{
    ctx.container.overrideWithValue(
        dubbingApiServiceProvider,
        std::make_shared<DubbingApiService>(ctx.client(), DubbingApiService::kReceiveTimeout,
                                            std::chrono::milliseconds(5000), std::chrono::milliseconds(300)));
    // The notifier read in the fixture's constructor predates the override. Invalidating drops it
    // from the container, but the member would still point to the old one, so it is read again.
    ctx.container.invalidate(dubbingProvider);
    dubbing = ctx.container.read(dubbingProvider);
    ctx.backend.on("POST", kExport, [](const FakeExchangePtr& ex) {
        ex->startChunked(200, {{"Content-Type", "text/event-stream"}});
        auto percent = std::make_shared<int>(0);
        auto* timer = new QTimer;
        // The timer is its own context and is removed with deleteLater, since it must not be
        // deleted inside its own signal. It stops when the client closes the exchange or after 100
        // events.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, ex, percent] {
            if (!ex->isOpen() || *percent >= 100) {
                timer->deleteLater();
                return;
            }
            ex->sendChunk(sseEvent(
                "progress",
                QJsonObject{{"step", "encoding"}, {"percent", (*percent)++}, {"message", QStringLiteral("编码中")}}));
        });
        // One event every 5 ms makes about half a second for 100 events, longer than the 300 ms
        // given to the service above. Progress is still coming in when the limit strikes, so
        // silence cannot be what ends the export.
        timer->start(5);
    });
    // An empty list before and after, so the search for a saved work has nothing to find.
    onCursorPages(ctx.backend, "/api/v1/dubbing-works", QJsonArray{});
    editWithSynthesis();
    exportNow();
    const auto* error = std::get_if<DubbingStateError>(&dubbing->state());
    ASSERT_TRUE(error);
    // The message speaks of a time limit and not of a broken network, and sends the user to the
    // works list without saying that the export failed.
    EXPECT_EQ(error->message, QStringLiteral("导出超时，无法确认作品是否已保存，请稍后在作品列表中查看"));
}

} // namespace

// The export's answer breaks off (or its stream ends without "done", or its
// framing breaks) after the backend may have saved the work: a work that was
// not in the list before the export began (or, revised, has changed since) is
// its result, so that nobody exports (and pays) twice for a work that exists;
// anything else cannot be told and is not claimed.
enum class StreamEnd {
    cut,         // the connection breaks
    withoutDone, // the stream ends without "done"
    badFraming,  // bytes that are no event stream (not UTF-8), then the end
};

// A row gives the works list on both sides of the export and the ending that follows from
// comparing them. A list that is absent stands for a failed read, which differs from an empty
// list: the empty one proves that a later work is new.
struct BrokenExportCase {
    const char* name;
    StreamEnd end;
    std::optional<QJsonArray> before; // the works list before the export; none: it fails
    std::optional<QJsonArray> after;  // ...and once the export broke off
    const char* source;               // the work being revised, or null
    const char* completedWork;        // null: not completed
    const char* message;              // the toast (completed) or the error's message
};

void PrintTo(const BrokenExportCase& c, std::ostream* os) { *os << c.name; }

// The age counts back from the moment the row is built, before the tests run, so a work is
// somewhat older by the time it is read. The creation time is cut to whole seconds. Without
// updatedAt the field is left out altogether.
QJsonObject workJson(const char* id, const char* name, qint64 secondsAgo, const char* updatedAt = nullptr)
{
    QJsonObject work{{"id", id},
                     {"status", "completed"},
                     {"param", QJsonObject{{"dubbing_name", name}}},
                     {"created_at", QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toString(Qt::ISODate)}};
    if (updatedAt)
        work.insert("updated_at", updatedAt);
    return work;
}

class BrokenExport : public ExportFixture, public ::testing::WithParamInterface<BrokenExportCase> {};

TEST_P(BrokenExport, countsOnlyAWorkThatTheExportMade)
{
    // A copy that the route handler below captures by value, so the handler does not depend on
    // this local.
    const BrokenExportCase c = GetParam();
    const QJsonObject step{{"step", "saving"}, {"percent", 90}, {"message", "保存中"}};
    QList<QByteArray> blocks{sseEvent("progress", step)};
    // The bytes 0xFF and 0xFE do not occur in UTF-8. They follow a valid progress event, so the
    // stream breaks only after the export has visibly begun.
    if (c.end == StreamEnd::badFraming)
        blocks.append(QByteArray("data: \xff\xfe\n\n"));
    // The last argument breaks the connection. In the other two endings the stream closes in an
    // orderly way, just without "done".
    onEventStream(ctx.backend, kExport, blocks, 10, c.end == StreamEnd::cut);
    ctx.backend.on("GET", "/api/v1/dubbing-works", [this, c](const FakeExchangePtr& ex) {
        // One route serves both lists: until the export request has arrived it answers with the
        // list from before, afterwards with the one from after.
        const std::optional<QJsonArray>& list = ctx.backend.requestCount(kExport) == 0 ? c.before : c.after;
        if (list)
            ex->respond(FakeResponse::json(200, cursorPage(*list, ex->request().query, 20)));
        else
            ex->respond(FakeResponse::error(500, "internal_server_error"));
    });
    editWithSynthesis();
    exportNow(c.source ? std::optional<QString>(QString::fromLatin1(c.source)) : std::nullopt);
    // However the answer broke, the export is not posted again, as the first one may have been
    // saved.
    EXPECT_EQ(ctx.backend.requestCount(kExport), 1);
    // A work that was found counts as a full success: completed state, profile refreshed, and a
    // toast that explains the interruption. Otherwise the same column holds the text of the
    // network error.
    if (c.completedWork) {
        EXPECT_EQ(dubbing->state(), DubbingState(DubbingStateExportCompleted{c.completedWork}));
        EXPECT_EQ(profileRefreshes, 1);
        ASSERT_FALSE(toasts->shown.isEmpty());
        EXPECT_EQ(toasts->shown.last().text, QString::fromUtf8(c.message));
    } else {
        const auto* error = std::get_if<DubbingStateError>(&dubbing->state());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, QString::fromUtf8(c.message));
        EXPECT_EQ(error->errorType, QStringLiteral("network_error"));
    }
}

// Shared by the table and the tests below, which expect this wording whenever the outcome cannot
// be told.
const char* const kUnknown = "网络中断，无法确认作品是否已保存，请稍后在作品列表中查看";

// A work counts when its id is new and its title is the export's, or, for a revision, when
// updated_at of the source has moved. In the first row w9 joins w1 and is taken; w2 is new but has
// another title and is not. Without a list from before, even a fitting w9 proves nothing. The
// names go into the test names unchanged, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenExport,
    ::testing::Values(
        BrokenExportCase{"SavedAnyway", StreamEnd::cut, QJsonArray{workJson("w1", "早安", 7200)},
                         QJsonArray{workJson("w9", "早安", 2), workJson("w1", "早安", 7200)}, nullptr, "w9",
                         "网络连接中断，作品已保存"},
        // The same title from a moment ago (the title comes from the script):
        // an older work, not this export's.
        BrokenExportCase{"OnlyAnOlderWorkOfTheTitle", StreamEnd::cut, QJsonArray{workJson("w1", "早安", 5)},
                         QJsonArray{workJson("w1", "早安", 5)}, nullptr, nullptr, kUnknown},
        BrokenExportCase{"NewWorkOfAnotherTitle", StreamEnd::cut, QJsonArray{}, QJsonArray{workJson("w2", "晚安", 1)},
                         nullptr, nullptr, kUnknown},
        BrokenExportCase{
            "RevisedWorkChanged", StreamEnd::cut, QJsonArray{workJson("w1", "早安", 7200, "2026-01-01T08:00:00Z")},
            QJsonArray{workJson("w1", "早安", 7200, "2026-01-01T09:30:00Z")}, "w1", "w1", "网络连接中断，作品已保存"},
        BrokenExportCase{"RevisedWorkUnchanged", StreamEnd::cut,
                         QJsonArray{workJson("w1", "早安", 7200, "2026-01-01T08:00:00Z")},
                         QJsonArray{workJson("w1", "早安", 7200, "2026-01-01T08:00:00Z")}, "w1", nullptr, kUnknown},
        BrokenExportCase{"ListUnreadableBefore", StreamEnd::cut, std::nullopt, QJsonArray{workJson("w9", "早安", 1)},
                         nullptr, nullptr, kUnknown},
        BrokenExportCase{"ListUnreadableAfter", StreamEnd::cut, QJsonArray{}, std::nullopt, nullptr, nullptr, kUnknown},
        // A stream that ends after "saving" without "done" is as unknown as a cut.
        BrokenExportCase{"EndedWithoutDoneSaved", StreamEnd::withoutDone, QJsonArray{},
                         QJsonArray{workJson("w9", "早安", 1)}, nullptr, "w9", "网络连接中断，作品已保存"},
        BrokenExportCase{"EndedWithoutDoneNothingNew", StreamEnd::withoutDone, QJsonArray{}, QJsonArray{}, nullptr,
                         nullptr, kUnknown},
        // Framing that breaks after progress: the backend saved the work before its first event.
        BrokenExportCase{"FramingBrokeSaved", StreamEnd::badFraming, QJsonArray{},
                         QJsonArray{workJson("w9", "早安", 1)}, nullptr, "w9", "网络连接中断，作品已保存"},
        BrokenExportCase{"FramingBrokeNothingNew", StreamEnd::badFraming, QJsonArray{}, QJsonArray{}, nullptr, nullptr,
                         kUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// The last sign of life in the tests below: the backend has reached the saving step, so the work
// may or may not exist when the stream then breaks.
QByteArray savingStep()
{
    return sseEvent("progress", QJsonObject{{"step", "saving"}, {"percent", 90}, {"message", "保存中"}});
}

} // namespace

// The backend saves the work only after the broken answer's first looks: the
// export says it is looking meanwhile, and a later look finds the work.
TEST_F(ExportFixture, aWorkSavedAfterTheFirstLooksIsFoundByALaterOne)
{
    const auto& pauses = DubbingNotifier::kExportLookPauses;
    // Holds the first two pauses, so the test can look at the state and change the list between
    // looks. The pauses after them are not held.
    clock->held = {pauses[0], pauses[1]};
    onEventStream(ctx.backend, kExport, {savingStep()}, 10, true);
    // Shared between the test and the handler, so a work added later shows up in the next read.
    auto listed = std::make_shared<QJsonArray>(QJsonArray{workJson("w1", "早安", 7200)});
    ctx.backend.on("GET", kWorks, [listed](const FakeExchangePtr& ex) {
        ex->respond(FakeResponse::json(200, cursorPage(*listed, ex->request().query, 20)));
    });
    editWithSynthesis();
    // Started and not run to its end, because the test has to act while the export waits in its
    // pauses.
    auto exporting = startTask(dubbing->exportDubbing(std::nullopt, QStringLiteral("早安")));

    // A pending first pause means that the first look is over and found nothing, so the state can
    // be examined without a race.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(pauses[0]) == 1; }, 10000));
    EXPECT_EQ(worksReadsAfterExport(), 1);
    const auto* looking = std::get_if<DubbingStateExporting>(&dubbing->state());
    ASSERT_TRUE(looking);
    // The export keeps its exporting variant while it looks. This flag and the message tell the
    // user that the save is being checked.
    EXPECT_TRUE(looking->confirmingSave);
    EXPECT_EQ(looking->message, QStringLiteral("正在确认作品是否已保存..."));
    EXPECT_TRUE(toasts->shown.isEmpty());
    ASSERT_EQ(clock->fire(pauses[0]), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(pauses[1]) == 1; }, 10000));
    EXPECT_EQ(worksReadsAfterExport(), 2);
    EXPECT_TRUE(std::holds_alternative<DubbingStateExporting>(dubbing->state()));

    // Added after the second look and before the second pause is let go, so the third look is the
    // first that can see it.
    listed->prepend(workJson("w9", "早安", 1));
    ASSERT_EQ(clock->fire(pauses[1]), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return exporting.done(); }, 10000));
    EXPECT_EQ(dubbing->state(), DubbingState(DubbingStateExportCompleted{"w9"}));
    ASSERT_EQ(toasts->shown.size(), 1);
    EXPECT_EQ(toasts->shown.first().text, QStringLiteral("网络连接中断，作品已保存"));
    EXPECT_EQ(profileRefreshes, 1);
    // The looking stops with the look that finds the work; the rest of the schedule is not used.
    EXPECT_EQ(worksReadsAfterExport(), 3);
    EXPECT_EQ(ctx.backend.requestCount(kExport), 1);
}

// A work that never appears: the works list is looked at on a schedule
// counted from the first look (0, 2, 5, 10 and 18 s), however long its reads
// take: a time that passed during a read is skipped, a read that overran the
// last time is followed by one more look at once, and a pause whose timer
// ended early is slept out. Then the outcome is said to be unknown.
struct LookBoundCase {
    const char* name;
    qint64 readMs;            // how long each read of the list takes, on the clock
    qint64 earlyMs;           // how early the timer of a longer pause ends
    QList<qint64> lookStarts; // when each look after the export started, from the first
};

void PrintTo(const LookBoundCase& c, std::ostream* os) { *os << c.name; }

class ExportLookBound : public ExportFixture, public ::testing::WithParamInterface<LookBoundCase> {};

TEST_P(ExportLookBound, looksOnTheScheduleThenEndsWithTheUnknownOutcome)
{
    const LookBoundCase c = GetParam();
    // With reads of 300 ms and timers 400 ms early, the pause up to the look at 2000 is 1700 ms
    // long and wakes at 1600. The missing 400 ms have to be slept as well, or the look would come
    // too soon.
    clock->wakesEarlyBy = std::chrono::milliseconds(c.earlyMs);
    onEventStream(ctx.backend, kExport, {savingStep()}, 10, true);
    // Made once: an older work that stays as it was.
    const QJsonArray listed{workJson("w1", "早安", 7200)};
    auto starts = std::make_shared<QList<qint64>>();
    ctx.backend.on("GET", kWorks, [this, c, listed, starts](const FakeExchangePtr& ex) {
        // Notes the start of a look before the clock moves on by the length of the read. The read
        // made before the export moves the clock too but is not noted.
        if (ctx.backend.requestCount(kExport) > 0)
            starts->append(clock->now);
        clock->now += c.readMs;
        ex->respond(FakeResponse::json(200, cursorPage(listed, ex->request().query, 20)));
    });
    editWithSynthesis();
    exportNow();
    const auto* error = std::get_if<DubbingStateError>(&dubbing->state());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, QString::fromUtf8(kUnknown));
    ASSERT_FALSE(starts->isEmpty());
    QList<qint64> fromFirst;
    // Measured from the first look, because the read before the export has already moved the clock
    // by an amount that differs from row to row.
    for (qint64 at : *starts)
        fromFirst.append(at - starts->first());
    EXPECT_EQ(fromFirst, c.lookStarts);
    // The list fits on one page, so a look is a single read and the two counts must agree.
    EXPECT_EQ(worksReadsAfterExport(), c.lookStarts.size());
    EXPECT_TRUE(toasts->shown.isEmpty());
}

// The looks lie 2, 3, 5 and 8 s apart. In slowList the look that begins at 18 s ends at 25 s, yet
// none follows, since it began at the last time. In readOverrunsTheLastTime that time passed
// during a read begun at 10 s, so one look is still owed and comes at 19 s.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportLookBound,
    ::testing::Values(LookBoundCase{"quickList", 0, 0, {0, 2000, 5000, 10000, 18000}},
                      // Reads as they take over a real network: the pauses
                      // shorten by them, and the last look still comes at 18 s.
                      LookBoundCase{"readsOf300ms", 300, 0, {0, 2000, 5000, 10000, 18000}},
                      // Reads end at 7 s and 17 s: the times of 2 and 5 s are skipped.
                      LookBoundCase{"slowList", 7000, 0, {0, 10000, 18000}},
                      // The read from 10 s ends at 19 s, past the last time: one more look at once.
                      LookBoundCase{"readOverrunsTheLastTime", 9000, 0, {0, 10000, 19000}},
                      // A timer that ends a pause early does not bring its look forward.
                      LookBoundCase{"timersEndEarly", 300, 400, {0, 2000, 5000, 10000, 18000}}),
    [](const auto& info) { return std::string(info.param.name); });

// The looking ends when the editor that waits for the export goes (the
// export ends as unknown) or the dubbing is reset (nothing is set); no
// further look is made either way.
TEST_F(ExportFixture, leavingEndsTheLooking)
{
    const auto pause = DubbingNotifier::kExportLookPauses[0];
    clock->held = {pause};
    onEventStream(ctx.backend, kExport, {savingStep()}, 10, true);
    onCursorPages(ctx.backend, QString::fromLatin1(kWorks), QJsonArray{});
    // Both ways of leaving run in one fixture. The first round ends in the error state, which the
    // next call to editWithSynthesis replaces.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "editor gone");
        // Without this the second round would count the export and the reads of the first.
        ctx.backend.clearRequests();
        editWithSynthesis();
        auto exporting = startTask(dubbing->exportDubbing(std::nullopt, QStringLiteral("早安")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(pause) == 1; }, 10000));
        if (reset)
            dubbing->reset();
        else
            dubbing->endExportCheck();
        // Leaving does not take away the pause under way: it is still pending here and is let go
        // by hand. What counts is that no look follows it.
        ASSERT_EQ(clock->fire(pause), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return exporting.done(); }, 10000));
        EXPECT_EQ(worksReadsAfterExport(), 1);
        if (reset) {
            // After a reset the export must not write its outcome into the fresh state. With the
            // editor gone the dubbing itself remains, so there the export does end in the error.
            EXPECT_TRUE(std::holds_alternative<DubbingStateInitial>(dubbing->state()));
        } else {
            const auto* error = std::get_if<DubbingStateError>(&dubbing->state());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message, QString::fromUtf8(kUnknown));
        }
        EXPECT_TRUE(toasts->shown.isEmpty());
    }
}

// The session ends while the works list is looked at: a read's 401 whose
// refresh is refused, or a sign-out during a pause. The looking ends then,
// the pause under way included (it is never fired here): no further read, no
// word of the network, and the dubbing is back in its editing state.
class SessionEndDuringTheLooking : public ExportFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionEndDuringTheLooking, endsItQuietly)
{
    const bool refused = GetParam();
    const auto pause = DubbingNotifier::kExportLookPauses[0];
    clock->held = {pause};
    onEventStream(ctx.backend, kExport, {savingStep()}, 10, true);
    if (refused)
        onSessionEndingAfterExport(ctx.backend, QString::fromLatin1(kWorks), kExport);
    else
        onCursorPages(ctx.backend, QString::fromLatin1(kWorks), QJsonArray{});
    const auto signedIn = ctx.container.read(isAuthenticatedProvider);
    ASSERT_TRUE(signedIn->state());
    // Stays at -1 if the session is never seen to end, which no request count can equal, so the
    // comparison below also proves that the signal came.
    qsizetype requestsAtTheEnd = -1;
    QObject::connect(signedIn.get(), &Notifier::stateChanged, signedIn.get(), [&] {
        if (!signedIn->state())
            requestsAtTheEnd = ctx.backend.requests().size();
    });
    editWithSynthesis();
    // The state before the export, copied to check that the end of the session brings back exactly
    // this one.
    const DubbingStateEditing heard = editing();
    auto exporting = startTask(dubbing->exportDubbing(std::nullopt, QStringLiteral("早安")));
    // A refused refresh ends the session by itself during the first look. The sign-out has to wait
    // for the pause, so that it falls between two looks.
    if (!refused) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(pause) == 1; }, 10000));
        runTask(auth->localLogout());
    }
    // Nothing has fired the held pause, so the export can finish here only if the end of the
    // session cuts that wait short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return exporting.done(); }, 10000));
    EXPECT_FALSE(signedIn->state());
    // The number of requests noted when the session ended is still the final one, so nothing was
    // sent on any route after it.
    EXPECT_EQ(requestsAtTheEnd, ctx.backend.requests().size());
    EXPECT_EQ(worksReadsAfterExport(), 1);
    // A refused refresh sends the user to the login once. A sign-out made on purpose does not
    // start a login.
    EXPECT_EQ(ctx.navigator->startLoginCalls, refused ? 1 : 0);
    EXPECT_EQ(dubbing->state(), DubbingState(heard));
    EXPECT_TRUE(toasts->shown.isEmpty());
    clock->fire(pause); // the held sleep, left to end
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEndDuringTheLooking, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "refreshRefused" : "signedOut"); });
