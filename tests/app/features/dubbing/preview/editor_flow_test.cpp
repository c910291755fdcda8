// The editor's leaving and exporting without a window: the flow runs over the
// fake backend and the real audio engine, and a scripted host stands in for
// the page's dialogs and routes, recording what it was asked in order.

#include "preview_fixture.h"

#include "features/dubbing/providers/editor_flow.h"
#include "utils/next_signal.h"

#include <QTimer>

using namespace vemora;
using namespace vemora::test;

namespace {

// The fake backend answers on this path and its recorded requests are looked up by it, so
// exports() sees what the flow itself posted.
const QString kExport = QStringLiteral("/api/v1/dubbing/export");
const FakeHeaders kSse{{"Content-Type", "text/event-stream"}};

// Ends an export with success. The id given here is the one the tests later look for in the close
// result or in the extra of the works route.
QByteArray done(const QString& workId) { return sseEvent(QStringLiteral("done"), QJsonObject{{"work_id", workId}}); }

// Answers each question at once from a public field the test may change beforehand, and logs it in
// `calls`, so one list shows both what was asked and in which order. The progress is the
// exception: it suspends until finishProgress(). Closing or going to the works clears `mounted`,
// as a page that has left would.
class ScriptedHost : public DubbingEditorHost {
public:
    bool isDisposed() const override { return false; }
    bool isMounted() const override { return mounted; }
    QString script() const override { return text; }

    QCoro::Task<LeaveChoice> askLeaveChoice() override
    {
        calls << QStringLiteral("leave?");
        co_return leave;
    }
    QCoro::Task<std::optional<QString>> askTitle(QString defaultTitle) override
    {
        calls << QStringLiteral("title?") + defaultTitle;
        co_return title;
    }
    QCoro::Task<bool> confirmDownloadHint() override
    {
        calls << QStringLiteral("hint?");
        co_return true;
    }
    // Open until the test closes it.
    QCoro::Task<> showExportProgress(std::function<bool()>) override
    {
        calls << QStringLiteral("progress");
        progressOpen = true;
        // The log entry and the flag are set before this suspension, so a test can see the
        // progress as open while handleExport() has already returned. What follows runs later,
        // from the event loop, and touches the host's members.
        co_await nextSignal(&closeProgress, &QTimer::timeout);
        progressOpen = false;
        calls << QStringLiteral("progress closed");
    }
    void refreshExportProgress() override {}
    void showSaving() override { calls << QStringLiteral("saving"); }
    void hideSaving() override { calls << QStringLiteral("saved"); }
    void startLogin() override { calls << QStringLiteral("login"); }
    QCoro::Task<bool> buyPackage() override
    {
        calls << QStringLiteral("purchase");
        co_return bought;
    }
    void close(std::any result) override
    {
        calls << QStringLiteral("close");
        closedWith = std::move(result);
        mounted = false;
    }
    void replaceWithWorks(QVariantMap extra) override
    {
        calls << QStringLiteral("works");
        worksExtra = std::move(extra);
        mounted = false;
    }
    void closeWindow() override { calls << QStringLiteral("quit"); }

    // A zero timer fires on the next pass of the event loop, not inside this call, so the test has
    // to let events run afterwards. When no progress is waiting, the signal reaches nobody and is
    // lost; it does not close a later one.
    void finishProgress() { closeProgress.start(0); }

    bool mounted = true;
    QString text = QStringLiteral("你好");
    LeaveChoice leave = LeaveChoice::stay;
    std::optional<QString> title = QStringLiteral("作品");
    bool bought = false;
    bool progressOpen = false;
    QStringList calls;
    // Empty means close() was not called, which differs from a close that carried an empty result.
    std::optional<std::any> closedWith;
    std::optional<QVariantMap> worksExtra;
    QTimer closeProgress;
};

class EditorFlowTest : public PreviewFixture {
protected:
    // A repeating timer of zero would fire on each pass of the loop and close the second progress
    // of a repeated export as well. The quota test expects that one to stay open.
    EditorFlowTest() { host.closeProgress.setSingleShot(true); }
    // A progress left open is closed while its host is still there.
    ~EditorFlowTest() override
    {
        host.finishProgress();
        (void)QTest::qWaitFor([&] { return !host.progressOpen; }, 2000);
    }

    std::unique_ptr<DubbingEditorFlow> makeFlow(DubbingEditorFlow::Opening opening = {})
    {
        // The flow works on the fixture's own host, so it reads changes a test makes to the host's
        // fields after this call.
        return std::make_unique<DubbingEditorFlow>(ctx.container, host, std::move(opening));
    }
    // A dubbing whose speech has been heard: an export may start.
    void heard()
    {
        serve();
        startEditing(host.text);
        tap(false, host.text);
        ASSERT_TRUE(waitStatus(PlayerStatus::playing));
    }
    // Reads the recorded requests afresh on each call, oldest first. Tests take entries with
    // value(0), which yields an empty object when nothing was sent, so a missing export fails a
    // comparison instead of reading past the end.
    QList<QJsonObject> exports() const
    {
        QList<QJsonObject> out;
        for (const RecordedRequest& r : ctx.backend.requests(kExport))
            out.append(r.json());
        return out;
    }

    ScriptedHost host;
};

} // namespace

TEST_F(EditorFlowTest, AnExportStartsOnlyFromSpeechThatWasHeard)
{
    auto flow = makeFlow();
    dubbing->reset();
    EXPECT_EQ(flow->exportRefusal(), QStringLiteral("无法导出"));
    startEditing();
    EXPECT_EQ(flow->exportRefusal(), QStringLiteral("请先合成语音"));
    heard();
    EXPECT_EQ(flow->exportRefusal(), std::nullopt);
    dubbing->updateText(QStringLiteral("你好呀"));
    EXPECT_EQ(flow->exportRefusal(), QStringLiteral("请播放试听最新效果"));
    // With the heard text back in place, the pending music is the one difference left, so the
    // refusal below comes from the music and not from the edit before it.
    dubbing->updateText(host.text);
    dubbing->setPendingBgm(QStringLiteral("https://cdn.example/m.mp3"), QStringLiteral("夜曲"));
    runTask(flow->handleExport());
    EXPECT_EQ(toasts->shown.value(0), QStringLiteral("请播放试听最新效果"));
    EXPECT_TRUE(host.calls.isEmpty()); // neither title nor hint asked
    EXPECT_TRUE(exports().isEmpty());
}

TEST_F(EditorFlowTest, AReopenedWorkIsLeftWithItsResultOnlyOnceTheProgressHasClosed)
{
    ctx.backend.onStream("POST", kExport, 200, kSse, {done(QStringLiteral("w9"))});
    // The id given here must come back as source_work_id in the request, and the result then goes
    // to close() instead of the works.
    auto flow = makeFlow({true, true, QStringLiteral("w1")});
    heard();
    runTask(flow->handleExport());
    ASSERT_TRUE(std::holds_alternative<DubbingStateExportCompleted>(dubbing->state()));
    // A free revision asks no hint and names the work it revises.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("title?你好"), QStringLiteral("progress")}));
    EXPECT_EQ(exports().value(0).value("source_work_id").toString(), QStringLiteral("w1"));
    EXPECT_EQ(exports().value(0).value("title").toString(), QStringLiteral("作品"));
    EXPECT_EQ(flow->retryTitle(), QStringLiteral("作品"));
    // Gives a close that came too early its chance to show up before the check that none has
    // happened.
    QCoreApplication::processEvents();
    EXPECT_FALSE(host.closedWith.has_value());

    host.finishProgress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.closedWith.has_value(); }, 5000));
    // The first two calls were compared above; what remains must be the progress closing first and
    // the page after it.
    EXPECT_EQ(host.calls.mid(2), (QStringList{QStringLiteral("progress closed"), QStringLiteral("close")}));
    // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
    // result type fails the next assertion.
    const auto* map = std::any_cast<QVariantMap>(&*host.closedWith);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(*map, (QVariantMap{{QStringLiteral("showShareDialog"), true}, {QStringLiteral("workId"), QStringLiteral("w9")}}));
}

TEST_F(EditorFlowTest, ANewDubbingGoesToTheWorksAtOnceAfterTheHint)
{
    ctx.backend.onStream("POST", kExport, 200, kSse, {done(QStringLiteral("w3"))});
    auto flow = makeFlow();
    heard();
    runTask(flow->handleExport());
    // No "progress closed" stands before "works": a new dubbing does not wait for it. The progress
    // is still open here, and the fixture's destructor closes it.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("title?你好"), QStringLiteral("hint?"), QStringLiteral("progress"),
                                       QStringLiteral("works")}));
    EXPECT_EQ(host.worksExtra->value(QStringLiteral("workId")), QStringLiteral("w3"));
    EXPECT_FALSE(exports().value(0).contains("source_work_id")); // a new work revises none
}

TEST_F(EditorFlowTest, UsedUpQuotaOpensThePurchaseAfterTheProgressAndABuyExportsAgainWithTheTitle)
{
    int calls = 0;
    // The first request runs into the quota and later ones succeed, so a second export can end
    // well only if the flow sends it after the purchase.
    ctx.backend.on("POST", kExport, [&](const FakeExchangePtr& ex) {
        if (++calls == 1)
            ex->streamChunks(200, kSse, {sseError(QStringLiteral("quota_exceeded"), QStringLiteral("配额已用尽"))}, 5);
        else
            ex->streamChunks(200, kSse, {done(QStringLiteral("w7"))}, 5);
    });
    auto flow = makeFlow();
    heard();
    // Differs from the default title offered, so finding it in the second request shows that the
    // typed title was kept. The expected calls hold one title question and one hint for two
    // exports.
    host.title = QStringLiteral("第一次");
    host.bought = true;
    runTask(flow->handleExport());
    // No toast; editing goes on, and the purchase waits for the progress to close.
    EXPECT_NE(editingOf(dubbing->state()), nullptr);
    EXPECT_FALSE(toasts->shown.contains(QStringLiteral("配额已用尽")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(host.calls.contains(QStringLiteral("purchase")));

    host.finishProgress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.worksExtra.has_value(); }, 8000));
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("title?你好"), QStringLiteral("hint?"), QStringLiteral("progress"),
                                       QStringLiteral("progress closed"), QStringLiteral("purchase"),
                                       QStringLiteral("progress"), QStringLiteral("works")}));
    ASSERT_EQ(exports().size(), 2);
    EXPECT_EQ(exports()[1].value("title").toString(), QStringLiteral("第一次"));
}

TEST_F(EditorFlowTest, LeavingWithoutBuyingOrSigningInKeepsTheEditor)
{
    // Quota used up and nothing bought: one export, the editor stays.
    ctx.backend.onStream("POST", kExport, 200, kSse, {sseError(QStringLiteral("quota_exceeded"))});
    auto flow = makeFlow();
    heard();
    runTask(flow->handleExport());
    host.finishProgress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.contains(QStringLiteral("purchase")); }, 5000));
    // Lets a wrongly repeated export be sent before the requests are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(exports().size(), 1);
    EXPECT_TRUE(host.mounted);

    // Saving while signed out opens the sign-in and saves nothing; an empty script leaves at once.
    host.calls.clear();
    host.leave = DubbingEditorHost::LeaveChoice::saveDraft;
    runTask(flow->handleBack());
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("leave?"), QStringLiteral("login")}));
    host.calls.clear();
    // Two blanks count as an empty script, so no leave question is asked.
    host.text = QStringLiteral("  ");
    runTask(flow->handleBack());
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("close")});
}
