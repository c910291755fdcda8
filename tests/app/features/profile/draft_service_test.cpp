/*
 * Checks what a draft is built from and which requests saving it sends. The fixture reads the
 * dubbing notifier and the draft service from one container, so what a test sets on the notifier
 * shows in the next draft built. The fake backend answers the routes a test registers and records
 * the requests, and the assertions read the last one.
 */
#include "fake_backend/backend_test_context.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/services/draft_service.h"
#include "qcoro_test_helpers.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kWorks = QStringLiteral("/api/v1/dubbing-works");

class DraftFixture : public ::testing::Test {
protected:
    DraftFixture() { dubbing = ctx.container.read(dubbingProvider); }
    std::shared_ptr<DraftService> drafts() { return ctx.container.read(draftServiceProvider); }
    // last() needs a recorded request, so call this only after one has gone out.
    QJsonObject lastBody() const { return ctx.backend.requests().last().json(); }

    BackendTestContext ctx;
    // Declared after ctx, so it is released before the container it came from.
    std::shared_ptr<DubbingNotifier> dubbing;
};

TEST_F(DraftFixture, aDubbingWithoutSpeakerOrMusicIsSavedWithTheDefaultSpeakerAndNoMusic)
{
    // Before any editing state there is no speaker either.
    const QJsonObject before = drafts()->buildDraftParam(QStringLiteral("你好")).toJson();
    EXPECT_EQ(before.value("speaker_id").toInt(), 1);
    EXPECT_EQ(before.value("sample_rate").toInt(), 24000);

    dubbing->initEditing(std::nullopt, QStringLiteral("你好，世界[1秒]"));
    const QJsonObject json = drafts()->buildDraftParam(QStringLiteral("  你好，世界[1秒]")).toJson();
    EXPECT_EQ(json.value("speaker_id").toInt(), 1);
    EXPECT_EQ(json.value("sample_rate").toInt(), 24000);
    EXPECT_EQ(json.value("bgm_name").toString(), "");
    EXPECT_EQ(json.value("bgm_url").toString(), "");
    EXPECT_EQ(json.value("text").toString(), "  你好，世界[1秒]"); // as typed, marks kept
    EXPECT_EQ(json.value("dubbing_name").toString(), "你好世界");
    // Four characters and the comma make 5: the two leading spaces and the mark [1秒] are not
    // counted. The name above drops the comma too.
    EXPECT_EQ(json.value("text_len").toInt(), 5);
    EXPECT_EQ(json.value("voice_loop_gap").toInt(), 3000);
}

TEST_F(DraftFixture, pendingMusicGoesBeforeTheAnalysedOne)
{
    Speaker s;
    s.id = 12;
    s.name = "晓";
    s.maxSampleRate = 48000;
    dubbing->initEditing(s, QStringLiteral("稿"), std::nullopt, 1.1);
    dubbing->setBgmResult(BgmResult{"b1", "https://m/old.mp3", "旧曲", {1}, 10, 1000, {}});
    EXPECT_EQ(drafts()->buildDraftParam("稿").bgmUrl, "https://m/old.mp3");
    // The analysed result stays set; the pending music wins over it in the next draft.
    dubbing->setPendingBgm("https://m/new.mp3", "新曲");
    const DraftParam p = drafts()->buildDraftParam("稿");
    EXPECT_EQ(p.bgmUrl, "https://m/new.mp3");
    EXPECT_EQ(p.bgmName, "新曲");
    EXPECT_EQ(p.speakerId, 12);
    EXPECT_EQ(p.sampleRate, 48000);
    EXPECT_DOUBLE_EQ(p.mix.voiceSpeed, 1.1);
}

TEST_F(DraftFixture, saveCreatesOrUpdatesAndLeavingCreatesAnUnsavedRecord)
{
    // The editing state already holds d-7, yet the first save below still sends a POST: the id
    // passed to save() decides between creating and updating.
    dubbing->initEditing(std::nullopt, QStringLiteral("稿"), QStringLiteral("d-7"));
    ctx.backend.onJson("POST", kWorks, 200, QJsonObject{{"id", "new"}});
    ctx.backend.onJson("PUT", kWorks + "/d-7", 200, QJsonObject{});

    EXPECT_TRUE(runTask(drafts()->save(QStringLiteral("稿"))));
    EXPECT_EQ(ctx.backend.requests().last().method, "POST");
    EXPECT_EQ(lastBody().value("status").toString(), "draft");

    EXPECT_TRUE(runTask(drafts()->save(QStringLiteral("稿"), QStringLiteral("d-7"))));
    EXPECT_EQ(ctx.backend.requests().last().method, "PUT");
    // An update carries no status; only the two creating calls send one.
    EXPECT_EQ(lastBody().keys(), QStringList{"param"});

    runTask(drafts()->saveUnsaved(QStringLiteral("稿")));
    EXPECT_EQ(ctx.backend.requests().last().method, "POST");
    EXPECT_EQ(lastBody().value("status").toString(), "unsaved");

    // Empty text sends nothing by either way, so the request count must stay the same.
    const auto sent = ctx.backend.requests().size();
    EXPECT_FALSE(runTask(drafts()->save(QString())));
    runTask(drafts()->saveUnsaved(QString()));
    EXPECT_EQ(ctx.backend.requests().size(), sent);

    ctx.backend.onResponse("PUT", kWorks + "/d-7", FakeResponse::error(500, "internal_server_error"));
    EXPECT_FALSE(runTask(drafts()->save(QStringLiteral("稿"), QStringLiteral("d-7"))));
}

} // namespace
