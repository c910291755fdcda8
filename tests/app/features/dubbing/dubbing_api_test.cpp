/*
 * Runs DubbingApiService against a fake backend that the test itself scripts. A test first
 * registers an answer for a route on ctx.backend, then runs the call to its end with runTask, and
 * last compares the result, the progress reported on the way and the request the backend recorded.
 * Tests that must act while a call is pending hold the exchange instead, start the call as a
 * coroutine and turn the event loop with qWaitFor. Timing tests pass short limits to the service,
 * so that a timeout comes within a fraction of a second.
 */
#include "fake_backend/backend_test_context.h"
#include "param_names.h"
#include "fake_backend/dubbing_routes.h"
#include "features/dubbing/services/dubbing_api_service.h"
#include "audio_fixtures.h"
#include "flood_peer.h"
#include "qcoro_test_helpers.h"
#include "shared/core/api_client.h"
#include "shared/core/api_stream.h"
#include "shared/core/cancel_token.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

// Each route is used both to register an answer and to look up the recorded requests, so the two
// must stay the same string.
const QString kTts = QStringLiteral("/api/v1/dubbing/tts");
const QString kBgm = QStringLiteral("/api/v1/dubbing/bgm");
const QString kExport = QStringLiteral("/api/v1/dubbing/export");
const QString kMix = QStringLiteral("/api/v1/dubbing/mix-preview");

// A second of Ogg Opus: the kind of compressed audio the mix preview streams.
QByteArray previewAudio()
{
    // The QByteArray constructor copies the bytes, so the result does not depend on the encoder's
    // buffer, which ends with this function.
    const auto bytes = audio::encodeOggOpus(audio::Tone{});
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Calls `send` on the exchange every `intervalMs` for as long as its
// connection is open; the timer holds the exchange until then.
void pace(const FakeExchangePtr& exchange, int intervalMs, std::function<void(FakeExchange&)> send)
{
    auto* timer = new QTimer; // not a child: its slot owns the exchange
    // The timer is also the context object of the connection, so deleting it drops the lambda and
    // with it this copy of the exchange pointer.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, exchange, send] {
        // Checked before each send, so `send` never gets an exchange whose connection has closed.
        if (!exchange->isOpen()) {
            timer->stop();
            // Deleted later, not at once: this code runs inside the timer's own timeout signal,
            // and the lambda being executed belongs to the connection that goes away with the
            // timer.
            timer->deleteLater();
            return;
        }
        send(*exchange);
    });
    timer->start(intervalMs);
}

// Gives an empty string for a successful result, so an assertion can stream it without first
// asking which kind of result it holds.
template<typename T>
std::string errorText(const ApiResult<T>& r)
{
    return r.isErr() ? r.error().toString().toStdString() : std::string();
}

class DubbingApiFixture : public ::testing::Test {
protected:
    // Builds a new service on the context's client. In `runTask(service()->...)` the temporary
    // pointer lives to the end of the full expression, so the service outlasts the call that
    // runTask waits for. Timing tests replace one or both limits; the others keep the service's
    // own.
    std::shared_ptr<DubbingApiService> service(std::chrono::milliseconds receive = DubbingApiService::kReceiveTimeout,
                                               std::chrono::milliseconds stall = DubbingApiService::kStallLimit)
    {
        return std::make_shared<DubbingApiService>(ctx.client(), receive, stall);
    }

    // googletest makes a new fixture object for each test, so routes and recorded requests do not
    // carry over from one test to the next.
    BackendTestContext ctx;
};

TEST_F(DubbingApiFixture, synthesisSendsItsBodyAndReportsProgressUntilDone)
{
    // The third event has an empty payload. It is still reported, with percent 0 and an empty
    // message, and does not end the stream.
    onEventStream(ctx.backend, kTts,
                  {sseProgress(10, QStringLiteral("排队中")), sseProgress(60, QStringLiteral("合成中")),
                   sseEvent(QStringLiteral("progress"), {}), sseEvent(QStringLiteral("done"), ttsDone("t1", 3200))});
    QList<QPair<int, QString>> progress;
    const auto result = runTask(service()->synthesizeTts(
        QStringLiteral("<speak>你好</speak>"), 7, 48000, {},
        [&](int percent, const QString& message) { progress.append({percent, message}); }));

    ASSERT_TRUE(result.isOk()) << errorText(result);
    EXPECT_EQ(result.value().ttsId, "t1");
    EXPECT_EQ(result.value().durationMs, 3200);
    // The peaks come from the ttsDone helper; the test itself chooses only the id and the
    // duration.
    EXPECT_EQ(result.value().peaks, (QList<int>{1, 5, 9, 5, 1}));
    EXPECT_EQ(progress, (QList<QPair<int, QString>>{{10, "排队中"}, {60, "合成中"}, {0, ""}}));

    const RecordedRequest request = ctx.backend.requests(kTts).first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    // Compared as raw bytes, so the order of the keys and the absence of spaces are part of what
    // is checked.
    EXPECT_EQ(request.body, R"({"text":"<speak>你好</speak>","speaker_id":7,"sample_rate":48000})");
}

TEST_F(DubbingApiFixture, progressOutsideZeroToHundredIsNotReported)
{
    // Takes a double so that values beyond the range of int can be sent as well.
    auto percentEvent = [](double percent) {
        return sseEvent(QStringLiteral("progress"), QJsonObject{{QStringLiteral("percent"), percent}});
    };
    // Of the seven percents only 0 and 100 reach the callback. 1e10 and -1e10 do not fit an int,
    // 101 and -1 lie just outside the range, and 42.5 is not expected either although it lies
    // between the bounds. None of the dropped events ends the call, which still succeeds with the
    // result that follows.
    onEventStream(ctx.backend, kTts,
                  {percentEvent(1e10), percentEvent(-1e10), percentEvent(101), percentEvent(-1), percentEvent(0),
                   percentEvent(100), percentEvent(42.5), sseEvent(QStringLiteral("done"), ttsDone("t1", 10))});
    QList<int> percents;
    const auto result = runTask(service()->synthesizeTts(QStringLiteral("<speak>a</speak>"), 1, 24000, {},
                                                         [&](int percent, const QString&) { percents.append(percent); }));
    ASSERT_TRUE(result.isOk()) << errorText(result);
    EXPECT_EQ(percents, (QList<int>{0, 100}));
}

TEST_F(DubbingApiFixture, musicAnalysisAndExportSendTheirBodies)
{
    onEventStream(ctx.backend, kBgm, {sseProgress(50, "解析中"), sseEvent("done", bgmDone("b1"))});
    // No progress callback is passed, so the progress event has no receiver and the call must
    // still reach its result.
    const auto bgm = runTask(service()->parseBgm(QStringLiteral("https://m/a.mp3"), QStringLiteral("晨曦")));
    ASSERT_TRUE(bgm.isOk());
    EXPECT_EQ(bgm.value().bgmId, "b1");
    EXPECT_EQ(ctx.backend.requests(kBgm).first().body, R"({"bgm_url":"https://m/a.mp3","bgm_name":"晨曦"})");

    const QJsonObject step{{"step", "uploading"}, {"percent", 60}, {"message", "上传中"},
                           {"detail", QJsonObject{{"loaded", 3}, {"total", 5}}}};
    // The first event carries all four values, the second only a step name that ExportStep does
    // not have. The call must get past the second one to the result.
    onEventStream(ctx.backend, kExport,
                  {sseEvent("progress", step), sseEvent("progress", QJsonObject{{"step", "packing"}}),
                   sseEvent("done", QJsonObject{{"work_id", "w9"}})});
    QList<ExportProgressEvent> events;
    const auto done = runTask(service()->exportDubbing(QStringLiteral("t1"), std::nullopt, MixParams::initial(),
                                                       QStringLiteral("早安"), std::nullopt, std::nullopt,
                                                       [&](const ExportProgressEvent& e) { events.append(e); }));
    ASSERT_TRUE(done.isOk());
    EXPECT_EQ(done.value().workId, "w9");
    // The event with an unknown step is not applied.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first(), (ExportProgressEvent{ExportStep::uploading, 60, "上传中", ExportProgressDetail{3, 5}}));
    const RecordedRequest request = ctx.backend.requests(kExport).first();
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    // Only the two ends of the body are compared, leaving out the mix parameters between them.
    // Together they show that absent optional values are sent as explicit nulls, and that nothing
    // follows draft_id when no source work is involved.
    EXPECT_TRUE(request.body.startsWith(R"({"tts_id":"t1","bgm_id":null,"params":{)"));
    EXPECT_TRUE(request.body.endsWith(R"("title":"早安","artist":null,"draft_id":null})")) << request.body.data();
}

// One row of the table: the blocks the server sends in order, how the connection ends after them,
// and the error the call must give.
struct StreamOutcome {
    const char* name;
    QList<QByteArray> blocks;
    // Set in a single row. There the error must be networkError, while a stream that merely runs
    // out gives internalServer.
    bool breakAtEnd;
    ApiErrorType kind;
    QString message; // empty: the kind's default text
};

// googletest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const StreamOutcome& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because the fixture already derives from ::testing::Test; TestWithParam
// would bring in a second Test base.
class SynthesisStreamOutcomes : public DubbingApiFixture, public ::testing::WithParamInterface<StreamOutcome> {};

TEST_P(SynthesisStreamOutcomes, failWithTheRightError)
{
    const StreamOutcome& c = GetParam();
    onEventStream(ctx.backend, kTts, c.blocks, 5, c.breakAtEnd);
    const auto result = runTask(service()->synthesizeTts("<speak>a</speak>", 1, 24000));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), c.kind) << result.error().toString().toStdString();
    if (!c.message.isEmpty())
        EXPECT_EQ(result.error().toString(), c.message);
}

// An error event without a type becomes internalServer but keeps the server's message. The fixed
// text "TTS 合成失败" stands in where the stream gives no usable outcome: it ends after progress
// alone, its result has only a tts_id, or its data is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, SynthesisStreamOutcomes,
    ::testing::Values(
        StreamOutcome{"cache expired", {sseProgress(5, "a"), sseError("tts_cache_expired", "缓存没了")}, false,
                      ApiErrorType::ttsCacheExpired, "缓存没了"},
        StreamOutcome{"error without type", {sseEvent("error", QJsonObject{{"message", "坏了"}})}, false,
                      ApiErrorType::internalServer, "坏了"},
        StreamOutcome{"ends without result", {sseProgress(5, "a"), sseProgress(50, "b")}, false,
                      ApiErrorType::internalServer, "TTS 合成失败"},
        StreamOutcome{"only an unreadable result", {sseEvent("done", QJsonObject{{"tts_id", "x"}})}, false,
                      ApiErrorType::internalServer, "TTS 合成失败"},
        StreamOutcome{"malformed UTF-8", {"event: progress\ndata: {\"message\":\"\xff\xfe\"}\n\n"}, false,
                      ApiErrorType::internalServer, "TTS 合成失败"},
        StreamOutcome{"connection breaks", {sseProgress(5, "a")}, true, ApiErrorType::networkError, ""}),
    vemora::test::CaseNameOf());

TEST_F(DubbingApiFixture, theFirstOutcomeSettlesTheCall)
{
    // The three outcomes are joined into one block, so the error and the second result follow
    // directly on the first. They must change nothing once the first result has been read.
    onEventStream(ctx.backend, kTts,
                  {sseEvent("done", ttsDone("first")) + sseError("tts_cache_expired") + sseEvent("done", ttsDone("x"))});
    const auto result = runTask(service()->synthesizeTts("<speak>a</speak>", 1, 24000));
    ASSERT_TRUE(result.isOk());
    EXPECT_EQ(result.value().ttsId, "first");
}

TEST_F(DubbingApiFixture, anErrorAnswerIsDecodedBeforeAnyEvent)
{
    // The route answers with a plain 422 and never opens an event stream, so the error has to be
    // read from that answer and not from an error event.
    ctx.backend.onResponse("POST", kExport, FakeResponse::error(422, "quota_exceeded"));
    const auto result = runTask(service()->exportDubbing("t", std::nullopt, MixParams::initial(), "x", std::nullopt,
                                                         std::nullopt, [](const ExportProgressEvent&) {}));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::quotaExceeded);
    EXPECT_EQ(result.error().toString(), "配额已用尽");
}

TEST_F(DubbingApiFixture, cancellingInTheMiddleOfAStreamEndsTheCall)
{
    // A held route leaves the answer to the test, which can then send a chunk, look at the
    // client's state and only then go on.
    auto held = ctx.backend.hold("POST", kTts);
    auto token = CancelToken::create();
    QList<int> percents;
    bool done = false;
    std::optional<ApiResult<TtsResponse>> result;
    // A coroutine instead of runTask, because the test has to act while the call is suspended. The
    // captures live in the `run` object and not in the coroutine frame, so `run` has to stay in
    // scope until the coroutine has finished.
    auto run = [&]() -> QCoro::Task<> {
        DubbingApiService::ProgressCallback onProgress = [&](int p, const QString&) { percents.append(p); };
        // Kept in a local of the coroutine, so the service stays alive while the call is
        // suspended.
        auto api = service();
        result = co_await api->synthesizeTts("<speak>a</speak>", 1, 24000, token, std::move(onProgress));
        done = true;
    };
    auto task = run();
    // The exchange exists only once the request has arrived, so first() must not be called before
    // this.
    ASSERT_TRUE(held->waitFor(1));
    auto exchange = held->exchanges().first();
    exchange->startChunked(200, {{"Content-Type", "text/event-stream"}});
    exchange->sendChunk(sseProgress(30, "合成中"));
    // Waiting for the report proves that the client is already reading the stream. Without it the
    // cancellation could hit a call that has not yet seen its first event, which is a different
    // case.
    ASSERT_TRUE(QTest::qWaitFor([&] { return percents == QList<int>{30}; }, 5000));
    token->cancel(QStringLiteral("user"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    ASSERT_TRUE(result->isErr());
    EXPECT_EQ(result->error().type(), ApiErrorType::requestCancelled);
    // Later events reach nobody.
    exchange->sendChunk(sseEvent("done", ttsDone("late")));
    // The cancelled request hangs up; whatever reached the app before has been taken up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exchange->isOpen(); }, 5000));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(percents, QList<int>{30});
}

TEST_F(DubbingApiFixture, silenceLongerThanTheReceiveTimeOutFailsTheStream)
{
    auto held = ctx.backend.hold("POST", kBgm);
    bool done = false;
    std::optional<ApiResult<BgmParseResponse>> result;
    auto run = [&]() -> QCoro::Task<> {
        // Only the receive timeout is shortened. The server sends one event and then leaves the
        // connection open and silent, so the call is ended by the wait for more data and not by a
        // closed connection.
        auto api = service(std::chrono::milliseconds(150));
        result = co_await api->parseBgm("u", "n");
        done = true;
    };
    auto task = run();
    ASSERT_TRUE(held->waitFor(1));
    held->exchanges().first()->startChunked(200, {{"Content-Type", "text/event-stream"}});
    held->exchanges().first()->sendChunk(sseProgress(10, "a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    ASSERT_TRUE(result->isErr());
    EXPECT_EQ(result->error().type(), ApiErrorType::connectionTimeout);
}

// A stream that never moves ends at the stall limit, however busy it looks:
// keep-alive comments, the same percent again, or progress that falls back.
// Progress that moves keeps it going past the limit.
TEST_F(DubbingApiFixture, anEventStreamThatStopsMovingEndsAtTheStallLimit)
{
    // One way for a stream to look busy. `block` gets the running number of the piece, from 0, so
    // a row can repeat itself or move on.
    struct Case {
        const char* name;
        std::function<QByteArray(int)> block; // the i-th piece sent
        bool stalls;
    };
    // In the third row the percent runs 40, 41, 40, 41, so after the second event it reaches
    // nothing new. The last row sends 0 to 99 and then the result; at 10 ms a piece that takes
    // about a second, against a limit of 500 ms.
    const QList<Case> cases{
        {"keep-alive comments", [](int) { return QByteArray(": keep-alive\n\n"); }, true},
        {"the same percent", [](int) { return sseProgress(40, QStringLiteral("合成中")); }, true},
        {"percent going up and down", [](int i) { return sseProgress(40 + i % 2, QStringLiteral("合成中")); }, true},
        {"percent moving", [](int i) { return i < 100 ? sseProgress(i, QStringLiteral("合成中")) : sseEvent("done", ttsDone("t9")); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The route is registered anew for each row. The row's function is copied into the
        // handler, so the pacing timer does not depend on the loop variable.
        ctx.backend.on("POST", kTts, [block = c.block](const FakeExchangePtr& ex) {
            ex->startChunked(200, {{"Content-Type", "text/event-stream"}});
            // The counter is shared because the sending lambda is copied into the timer's slot,
            // outlives this handler and, not being mutable, could not change a counter held by
            // value.
            auto i = std::make_shared<int>(0);
            pace(ex, 10, [block, i](FakeExchange& e) { e.sendChunk(block((*i)++)); });
        });
        // Moving, the stream outlasts the limit twice over.
        const auto result = runTask(service(DubbingApiService::kReceiveTimeout, 500ms)
                                        ->synthesizeTts(QStringLiteral("<speak>你好</speak>"), 1, 24000));
        if (c.stalls) {
            ASSERT_TRUE(result.isErr());
            EXPECT_EQ(result.error().type(), ApiErrorType::connectionTimeout);
        } else {
            ASSERT_TRUE(result.isOk()) << errorText(result);
            EXPECT_EQ(result.value().ttsId, "t9");
        }
    }
}

// However it moves, a stream ends at the overall limit, with its own error:
// percents that keep rising through the steps never reach an outcome. The
// server sends each event once the client has taken the one before (and at
// most one each 5 ms), so the stream keeps moving for as long as the call
// runs, however slowly a busy machine lets the client read.
TEST_F(DubbingApiFixture, anEventStreamThatKeepsMovingEndsAtTheOverallLimit)
{
    static const char* const steps[] = {"mixing", "encoding", "uploading", "saving"};
    // The n-th event: a hundred rising percents in each step, every one a
    // move; the 400 of them, 5 ms apart at the least, outlast the overall limit.
    auto nth = [](int n) {
        // For n = 250 this gives steps[2], "uploading", at 50 percent. n must stay below 400, as
        // there are four steps. From 99 to 100 the percent falls back to 0 while the step goes on
        // to the next one.
        return QJsonObject{{"step", steps[n / 100]}, {"percent", n % 100}, {"message", QStringLiteral("处理中")}};
    };
    // One call's stream: the events sent, and when the client took each and
    // when the call ended (since just before the call).
    struct Run {
        QElapsedTimer clock;
        int sent = 0;
        // Its size also serves as the acknowledgement: the server sends the next event only when
        // as many have been taken as were sent.
        QList<qint64> takenAt;
        qint64 endedAt = 0;
    };
    auto serve = [&](const QString& path) {
        // Shared between the test, which writes the times, and the pacing timer, which reads them
        // and may still tick after the call has ended.
        auto run = std::make_shared<Run>();
        ctx.backend.on("POST", path, [run, nth](const FakeExchangePtr& ex) {
            ex->startChunked(200, {{"Content-Type", "text/event-stream"}});
            pace(ex, 5, [run, nth](FakeExchange& e) {
                // With three events sent and two taken, the third is still under way and this tick
                // sends nothing. The bound of 400 keeps nth inside its table of steps.
                if (run->takenAt.size() == run->sent && run->sent < 400)
                    e.sendChunk(sseEvent("progress", nth(run->sent++)));
            });
        });
        // Has to be started before the call is made, since the callbacks read elapsed(), which is
        // undefined for a timer that was never started.
        run->clock.start();
        return run;
    };
    // The stream moved to the end: it was never silent for the stall limit,
    // from the call's start to its end. So only the overall limit can have
    // ended it, and not before its time.
    const auto stall = 5000ms;
    // 400 events at 5 ms each need about 2000 ms, more than three times this limit, so the stream
    // cannot run out of events before the limit is reached.
    const auto overall = 600ms;
    auto expectMovedToTheEnd = [&](const Run& run) {
        // Two events taken show that the second was sent in answer to the first, so the stream
        // really moved.
        EXPECT_GE(run.takenAt.size(), 2);
        qint64 longestSilence = 0;
        qint64 last = 0;
        // Starting from 0 and adding endedAt to the list also counts the wait before the first
        // event and the one after the last. Events taken at 5 and 10 with the end at 600 give gaps
        // of 5, 5 and 590; the longest, 590, lies below 5000.
        for (const qint64 at : run.takenAt + QList<qint64>{run.endedAt}) {
            longestSilence = std::max(longestSilence, at - last);
            last = at;
        }
        EXPECT_LT(longestSilence, stall.count());
        EXPECT_GE(run.endedAt, overall.count());
    };
    // The stall limit lies beyond the overall one: only the overall limit can end it.
    auto api = std::make_shared<DubbingApiService>(ctx.client(), DubbingApiService::kReceiveTimeout, stall, overall);

    auto ttsRun = serve(kTts);
    QList<QPair<int, QString>> percents;
    const auto tts = runTask(api->synthesizeTts(QStringLiteral("<speak>你好</speak>"), 1, 24000, {},
                                                [&](int percent, const QString& message) {
                                                    // This append is what lets the server go on. Without
                                                    // it the stream would stop after its first event.
                                                    ttsRun->takenAt.append(ttsRun->clock.elapsed());
                                                    percents.append({percent, message});
                                                }));
    ttsRun->endedAt = ttsRun->clock.elapsed();
    ASSERT_TRUE(tts.isErr());
    // isOverallLimit tells this end apart from one at the stall limit, so the test does not have
    // to rely on the error type alone.
    EXPECT_TRUE(DubbingApiService::isOverallLimit(tts.error())) << errorText(tts);
    EXPECT_EQ(tts.error().toString(), QStringLiteral("处理时间过长，请稍后重试"));
    expectMovedToTheEnd(*ttsRun);
    // Each event reached the caller, in the order sent.
    QList<QPair<int, QString>> sentPercents;
    // Rebuilds the expected reports from the number taken, which varies with the machine's speed.
    // With 120 events taken, the last one is n = 119 and has percent 19.
    for (int n = 0; n < ttsRun->takenAt.size(); ++n)
        sentPercents.append({n % 100, QStringLiteral("处理中")});
    EXPECT_EQ(percents, sentPercents);

    // The second call goes through the same service object, so it also shows that the limit counts
    // for each call from its own start: the new clock must reach 600 ms again.
    auto exportRun = serve(kExport);
    QList<ExportProgressEvent> events;
    const auto exported = runTask(api->exportDubbing(QStringLiteral("t1"), std::nullopt, MixParams::initial(),
                                                     QStringLiteral("早安"), std::nullopt, std::nullopt,
                                                     [&](const ExportProgressEvent& e) {
                                                         exportRun->takenAt.append(exportRun->clock.elapsed());
                                                         events.append(e);
                                                     }));
    exportRun->endedAt = exportRun->clock.elapsed();
    ASSERT_TRUE(exported.isErr());
    EXPECT_TRUE(DubbingApiService::isOverallLimit(exported.error())) << errorText(exported);
    expectMovedToTheEnd(*exportRun);
    // Must keep the order of the names in `steps`, because n / 100 is the index into both.
    const ExportStep stepOf[] = {ExportStep::mixing, ExportStep::encoding, ExportStep::uploading, ExportStep::saving};
    QList<ExportProgressEvent> sentEvents;
    for (int n = 0; n < exportRun->takenAt.size(); ++n)
        sentEvents.append({stepOf[n / 100], n % 100, QStringLiteral("处理中"), std::nullopt});
    EXPECT_EQ(events, sentEvents);
}

// A line without end is refused when it passes the limit, while it arrives.
// The server sends as fast as the client takes it (never piling up more than
// a piece in its own buffer, which under load would only measure its memory).
// An export answered with small complete progress events, thousands to a
// piece, as fast as the socket takes them, while the window's thread is busy:
// the client takes no more than a bounded amount off the connection (the peer
// stalls long before its cap). Once the thread runs again the events are read
// as they come, and the repeated progress ends the call at the stall limit.
TEST_F(DubbingApiFixture, aFloodOfSmallProgressEventsIsTakenBoundedWhileTheWindowIsBusy)
{
    const QByteArray event = "event: progress\ndata: {\"step\":\"mixing\",\"percent\":42,\"message\":\"m\"}\n\n";
    QByteArray piece;
    // Adds whole events only and stops before the piece would pass 64 KiB, so no event is split
    // between two pieces.
    while (piece.size() + event.size() <= 64 * 1024)
        piece += event;
    // The 128 MiB is the peer's cap. A client that went on reading without bound would let the
    // peer write that much, and the reachedCap check below would fail.
    FloodPeer peer("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
                   128 * 1024 * 1024, true, FloodPeer::Start::whenReaderHeld, piece);
    // The client points at the peer and not at ctx.backend, because this test measures how much a
    // raw connection accepts. ctx only supplies the device information.
    auto client = std::make_shared<ApiClient>(ctx.deviceInfo, nullptr, nullptr, peer.baseUrl());
    auto api = std::make_shared<DubbingApiService>(client, DubbingApiService::kReceiveTimeout, 500ms);
    // The counter is shared with the callback, so the callback stays valid even if a failed
    // assertion leaves the test while the call is still running.
    auto reports = std::make_shared<int>(0);
    auto task = startTask(api->exportDubbing(QStringLiteral("t1"), std::nullopt, MixParams::initial(),
                                             QStringLiteral("早安"), std::nullopt, std::nullopt,
                                             [reports](const ExportProgressEvent&) { ++*reports; }));
    // The peer begins its flood when the reader is held, so the request has to be in before that
    // happens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requested(); }, 5000));
    ASSERT_TRUE(peer.holdReaderUntilPeerStops());
    EXPECT_FALSE(peer.reachedCap()) << peer.written();

    // The first event moves the progress to 42 and the rest repeat it, so the 500 ms stall limit
    // ends the call. The long wait leaves time to read what had been taken in while the thread was
    // held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.done(); }, 30000));
    ASSERT_TRUE(task.value().isErr());
    EXPECT_EQ(task.value().error().type(), ApiErrorType::connectionTimeout) << errorText(task.value());
    EXPECT_GT(*reports, 0);
}

// The server opens a JSON string inside a data line and never sends a newline, so no event is ever
// complete. Bytes keep coming all the while, so silence cannot end the call; the length of the
// line has to.
TEST_F(DubbingApiFixture, anEndlessEventStreamLineIsRefusedWhileItArrives)
{
    qint64 sent = 0;
    ctx.backend.on("POST", kTts, [&sent](const FakeExchangePtr& ex) {
        ex->startChunked(200, {{"Content-Type", "text/event-stream"}});
        ex->sendChunk("event: progress\ndata: {\"message\": \"");
        const QByteArray piece(256 * 1024, 'a');
        pace(ex, 1, [piece, &sent](FakeExchange& e) {
            if (e.unsentBytes() > piece.size())
                return;
            e.sendChunk(piece);
            sent += piece.size();
        });
    });
    const auto result = runTask(service()->synthesizeTts(QStringLiteral("<speak>你好</speak>"), 1, 24000), 30000);
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::internalServer);
    EXPECT_EQ(result.error().toString(), QStringLiteral("TTS 合成失败"));
    // `sent` counts what was handed to the exchange, including bytes not yet on the wire, so the
    // client has taken no more than that. 64 MiB is 256 pieces.
    EXPECT_LT(sent, 64 * 1024 * 1024);
}

// One row of the table. `headers` holds the values sent for the duration header: an empty list
// leaves the header out, and two entries send it twice.
struct DurationCase {
    const char* name;
    QList<QByteArray> headers;
    std::optional<qint64> expected; // none: the call fails
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class MixPreviewDuration : public DubbingApiFixture, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(MixPreviewDuration, followsTheHeaderRules)
{
    const DurationCase& c = GetParam();
    const QByteArray audio = previewAudio();
    onAudioStream(ctx.backend, kMix, audio, c.headers, 700, 5);
    auto result = runTask(service()->mixPreviewStream("t1", std::nullopt, MixParams::initial()));
    // In this case the call itself fails, so there is no stream to listen to.
    if (!c.expected) {
        ASSERT_TRUE(result.isErr());
        EXPECT_EQ(result.error().type(), ApiErrorType::internalServer);
        return;
    }
    ASSERT_TRUE(result.isOk()) << errorText(result);
    EXPECT_EQ(result.value().durationMs, *c.expected);
    // The audio arrives piece by piece, unchanged and in order.
    QByteArray received;
    int pieces = 0;
    bool ended = false;
    // The callbacks are for a chunk, the normal end and an error. Both ends set `ended`, so a
    // broken transfer does not run into the wait's timeout but shows up in the comparison of the
    // bytes.
    result.value().stream->listen({[&](const QByteArray& chunk) {
                                       received += chunk;
                                       ++pieces;
                                   },
                                   [&] { ended = true; }, [&](const QString&) { ended = true; }});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
    // More than one piece shows that the audio is passed on while it arrives and is not first
    // collected whole.
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(received, audio);
    // A missing key would read as Undefined, which differs from Null, so this checks that bgm_id
    // is sent and that it is null.
    EXPECT_EQ(ctx.backend.requests(kMix).first().json().value("bgm_id"), QJsonValue(QJsonValue::Null));
}

// A missing, negative or non-integer duration counts as 0 and the audio still plays. Two values
// fail the whole call, even though each would be valid alone.
INSTANTIATE_TEST_SUITE_P(Table, MixPreviewDuration,
                         ::testing::Values(DurationCase{"absent", {}, 0}, DurationCase{"integer", {"12345"}, 12345},
                                           DurationCase{"not an integer", {"12.5s"}, 0},
                                           DurationCase{"negative", {"-40"}, 0},
                                           DurationCase{"sent twice", {"100", "200"}, std::nullopt}),
    vemora::test::CaseNameOf());

TEST_F(DubbingApiFixture, cancellingAMixPreviewStopsItsAudio)
{
    const QByteArray audio = previewAudio();
    onAudioStream(ctx.backend, kMix, audio, {"5000"}, 256, 20);
    auto token = CancelToken::create();
    auto result = runTask(service()->mixPreviewStream("t1", "b1", MixParams::initial(), token));
    ASSERT_TRUE(result.isOk());
    QByteArray received;
    std::optional<QString> error;
    bool done = false;
    result.value().stream->listen({[&](const QByteArray& chunk) { received += chunk; }, [&] { done = true; },
                                   [&](const QString& e) { error = e; }});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000));
    // The call has already returned its result here. The token given to it still governs the
    // stream, so cancelling it must reach the listener.
    token->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 5000));
    // The cancellation arrives as an error and not as a normal end, so a listener does not take
    // the partial audio for the whole.
    EXPECT_FALSE(done);
    EXPECT_LT(received.size(), audio.size());
    EXPECT_EQ(ctx.backend.requests(kMix).first().json().value("bgm_id").toString(), "b1");
}

TEST_F(DubbingApiFixture, thePlayerLettingGoOfTheAudioEndsTheTransfer)
{
    const QByteArray audio = previewAudio();
    // Kept outside the handler so that the test can watch the server's side of the connection.
    FakeExchangePtr exchange;
    QList<QByteArray> chunks;
    // Cuts the audio into pieces of 128 bytes; mid() shortens the last one, so 300 bytes would
    // give 128, 128 and 44.
    for (qsizetype at = 0; at < audio.size(); at += 128)
        chunks.append(audio.mid(at, 128));
    ctx.backend.on("POST", kMix, [&](const FakeExchangePtr& ex) {
        exchange = ex;
        ex->streamChunks(200, {{"X-Duration-Ms", "1000"}}, chunks, 20);
    });
    auto result = runTask(service()->mixPreviewStream("t1", std::nullopt, MixParams::initial()));
    ASSERT_TRUE(result.isOk());
    auto bytes = result.value().stream;
    int pieces = 0;
    bytes->listen({[&](const QByteArray&) { ++pieces; }, [] {}, [](const QString&) {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pieces > 0; }, 5000));
    // No token is involved: the receiver of the audio cancels the stream itself, and the request
    // behind it must be closed too, which the server sees as a closed connection.
    bytes->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exchange && !exchange->isOpen(); }, 5000));
    // Taken after the connection has closed. If the count grew from here on, the listener would
    // still be called after its own cancel.
    const int seen = pieces;
    ASSERT_TRUE(waitForPostedEvents(3)); // what was on its way has been taken up
    EXPECT_EQ(pieces, seen);
    EXPECT_LT(seen, chunks.size());
}

} // namespace
