/*
 * Checks how the dubbing, speaker, draft and work models map to and from JSON, without a backend
 * or an event loop. Each test reads a model from a literal or fills its fields, then compares the
 * fields, the JSON object or the exact bytes sent. Together they pin down one set of rules: an
 * absent optional value takes a default or is written as null, numbers with a fraction are
 * truncated, and a missing required key or a value that cannot be read throws JsonFormatError.
 */
#include "features/dubbing/models/export_models.h"
#include "param_names.h"
#include "features/dubbing/models/mix_models.h"
#include "features/dubbing/models/tts_models.h"
#include "features/profile/models/draft_param.h"
#include "features/profile/models/work.h"
#include "features/speaker/models/speaker.h"
#include "features/template/models/template_param.h"
#include "shared/core/api_error.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace vemora;

namespace {

// A literal that does not parse gives an empty object and no error, so a typing mistake in a test
// shows up as missing keys.
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

TEST(MixModels, newEditingSettingsAndPreviewBodyWithoutMusic)
{
    // QJsonObject compares by key and value, so neither key order nor the difference between 1 and
    // 1.0 counts here. The test of the wire form covers both.
    EXPECT_EQ(MixParams::initial().toJson(),
              obj(R"({"voice_delay_ms":0,"bgm_start_ms":0,"voice_volume":1.0,"bgm_volume":1.0,
                     "voice_loop_mode":true,"voice_gap_ms":3000,"bgm_volume_down":true,"voice_speed":1.0})"));
    const QJsonObject body = MixPreviewRequest{QStringLiteral("t1"), std::nullopt, MixParams::initial(1.1)}.toJson();
    // Without music the key is still written, with an explicit null.
    EXPECT_TRUE(body.contains(QStringLiteral("bgm_id")));
    EXPECT_TRUE(body.value(QStringLiteral("bgm_id")).isNull());
    EXPECT_DOUBLE_EQ(body.value(QStringLiteral("params")).toObject().value(QStringLiteral("voice_speed")).toDouble(),
                     1.1);
}

TEST(MixModels, wireFormKeepsTheKeyOrderAndWritesRealsWithAFraction)
{
    // Compared as bytes, because QJsonObject sorts its keys and Qt's JSON writer turns 1.0 into 1;
    // the wire form must do neither.
    EXPECT_EQ(MixParams::initial().toWire().toBytes(),
              QByteArray(R"({"voice_delay_ms":0,"bgm_start_ms":0,"voice_volume":1.0,"bgm_volume":1.0,)"
                         R"("voice_loop_mode":true,"voice_gap_ms":3000,"bgm_volume_down":true,"voice_speed":1.0})"));
    EXPECT_EQ(json::writeReal(0.85), "0.85");
    // A number written with an exponent gets no added fraction.
    EXPECT_EQ(json::writeReal(1e21), "1e+21");
    // The title ends in a quotation mark to check the escaping. The source work id is set, so its
    // key must come last, after draft_id.
    ExportRequest request{"t1", std::nullopt, MixParams::initial(), QStringLiteral("标题\""), std::nullopt,
                          std::nullopt, QStringLiteral("w1")};
    const QByteArray wire = request.toWire().toBytes();
    EXPECT_TRUE(wire.startsWith(R"({"tts_id":"t1","bgm_id":null,"params":{"voice_delay_ms":0,)"));
    EXPECT_TRUE(wire.endsWith(R"("title":"标题\"","artist":null,"draft_id":null,"source_work_id":"w1"})"))
        << wire.constData();
}

TEST(MixModels, templateParametersFillMissingFieldsWithTheTemplateDefaults)
{
    TemplateParam t;
    t.voiceVolume = 0.8;
    // These defaults are not those of MixParams::initial(): the music volume is 0.5 instead of
    // 1.0, and both looping and lowering the music are off instead of on. Only the voice volume
    // was set above.
    MixParams expected{0, 0, 0.8, 0.5, false, 3000, false, 1.0};
    EXPECT_EQ(MixParams::fromTemplateParam(t), expected);

    // The template names some keys differently from the mix parameters: voice_delay_time becomes
    // voice_delay_ms, bgm_start_time becomes bgm_start_ms and voice_loop_gap becomes voice_gap_ms.
    // The start time 300.0 is read as the integer 300.
    const TemplateParam full = TemplateParam::fromJson(
        obj(R"({"voice_delay_time":1200,"bgm_start_time":300.0,"voice_volume":0.4,"bgm_volume":0.9,
               "voice_loop_mode":true,"voice_loop_gap":5000,"bgm_volume_down":true,"voice_speed":1.15})"));
    EXPECT_EQ(MixParams::fromTemplateParam(full), (MixParams{1200, 300, 0.4, 0.9, true, 5000, true, 1.15}));
}

TEST(ExportModels, exportBodyOfANewDubbingAndOfAFreeRevision)
{
    ExportRequest plain{QStringLiteral("t1"), std::nullopt, MixParams::initial(), QStringLiteral("标题"),
                        std::nullopt, std::nullopt, std::nullopt};
    const QJsonObject body = plain.toJson();
    // keys() returns the names sorted, not in the order sent. source_work_id is left out
    // altogether when unset, unlike the other absent values, which are written as null.
    EXPECT_EQ(body.keys(), (QStringList{"artist", "bgm_id", "draft_id", "params", "title", "tts_id"}));
    EXPECT_TRUE(body.value("bgm_id").isNull());
    EXPECT_TRUE(body.value("artist").isNull());
    EXPECT_TRUE(body.value("draft_id").isNull());

    // Setting the source work id is what adds the sixth optional-looking key to the body; the
    // other fields keep their places.
    ExportRequest revision = plain;
    revision.bgmId = QStringLiteral("b1");
    revision.draftId = QStringLiteral("d1");
    revision.sourceWorkId = QStringLiteral("w1");
    const QJsonObject r = revision.toJson();
    EXPECT_EQ(r.value("source_work_id").toString(), "w1");
    EXPECT_EQ(r.value("bgm_id").toString(), "b1");
    EXPECT_EQ(r.value("draft_id").toString(), "d1");
}

TEST(ExportModels, progressEventsReadTheFourValuesAndRefuseUnknownSteps)
{
    // 60.7 is cut to 60, not rounded to 61.
    const auto e = ExportProgressEvent::fromJson(
        obj(R"({"step":"uploading","percent":60.7,"message":"上传中","detail":{"loaded":3,"total":9}})"));
    EXPECT_EQ(e, (ExportProgressEvent{ExportStep::uploading, 60, QStringLiteral("上传中"),
                                      ExportProgressDetail{3, 9}}));
    // A null detail reads the same as one that was never set.
    EXPECT_FALSE(ExportProgressEvent::fromJson(obj(R"({"step":"saving","percent":1,"message":"","detail":null})"))
                     .detail.has_value());
    // The model throws on a step it does not know. In an export stream such an event is skipped
    // and the call goes on.
    EXPECT_THROW(ExportProgressEvent::fromJson(obj(R"({"step":"packing","percent":1,"message":""})")),
                 JsonFormatError);
    // A percent beyond int is refused, not converted.
    for (const char* percent : {"1e12", "-3e9", "1.76e61"})
        EXPECT_THROW(ExportProgressEvent::fromJson(obj(QStringLiteral(R"({"step":"saving","percent":%1,"message":""})")
                                                           .arg(QLatin1String(percent)).toUtf8().constData())),
                     JsonFormatError)
            << percent;
    EXPECT_EQ(ExportDoneEvent::fromJson(obj(R"({"work_id":"w7"})")).workId, "w7");
}

TEST(TtsModels, replyNumbersAreTruncatedAndRequiredKeysEnforced)
{
    const auto r = TtsResponse::fromJson(obj(
        R"({"tts_id":"t1","peaks":[1.9,2,-3.5],"peaks_per_second":50.0,"duration_ms":1234.9,
            "expires_at":"2026-12-16T10:00:00Z"})"));
    // Truncation goes towards zero, so -3.5 becomes -3 and not -4.
    EXPECT_EQ(r.peaks, (QList<int>{1, 2, -3}));
    EXPECT_EQ(r.peaksPerSecond, 50);
    EXPECT_EQ(r.durationMs, 1234);
    EXPECT_TRUE(r.expiresAt.isValid());
    // expires_at is the missing key here; an empty list of peaks is no reason to refuse the reply.
    EXPECT_THROW(TtsResponse::fromJson(obj(R"({"tts_id":"t1","peaks":[],"peaks_per_second":1,"duration_ms":1})")),
                 JsonFormatError);
    // 1e300 does not fit an int and is refused, not converted.
    EXPECT_THROW(TtsResponse::fromJson(obj(R"({"tts_id":"t1","peaks":[],"peaks_per_second":1e300,"duration_ms":1,
                                               "expires_at":"2026-12-16T10:00:00Z"})")),
                 JsonFormatError);
    // A single peak that is not a number refuses the whole reply.
    EXPECT_THROW(BgmParseResponse::fromJson(obj(R"({"bgm_id":"b","peaks":["x"],"peaks_per_second":1,
                                                   "duration_ms":1,"expires_at":"2026-12-16T10:00:00Z"})")),
                 JsonFormatError);
    EXPECT_EQ((TtsRequest{"<speak/>", 7, 48000}.toJson()),
              obj(R"({"text":"<speak/>","speaker_id":7,"sample_rate":48000})"));
}

TEST(SpeakerModel, missingOptionalKeysTakeTheirDefaultsAndNumbersAreTruncated)
{
    const Speaker s = Speaker::fromJson(obj(R"({"id":12.0,"name":"晓晓","max_sample_rate":48000.0})"));
    EXPECT_EQ(s.id, 12);
    EXPECT_EQ(s.maxSampleRate, 48000);
    // Only the id and the name are given. The expectations below fix what each other field then
    // holds, and the round trip shows that those defaults can be written and read back unchanged.
    const Speaker bare = Speaker::fromJson(obj(R"({"id":3,"name":"云希"})"));
    EXPECT_EQ(bare.description, "");
    EXPECT_FALSE(bare.avatarUrl.has_value());
    EXPECT_FALSE(bare.sampleAudioUrl.has_value());
    EXPECT_TRUE(bare.tags.isEmpty());
    EXPECT_EQ(bare.maxSampleRate, 24000);
    EXPECT_FALSE(bare.free);
    EXPECT_EQ(Speaker::fromJson(bare.toJson()), bare);
    EXPECT_THROW(Speaker::fromJson(obj(R"({"name":"x"})")), JsonFormatError);
    // One tag that cannot be read refuses the whole speaker.
    EXPECT_THROW(Speaker::fromJson(obj(R"({"id":1,"name":"x","tags":[{"id":"a","name":"b"}]})")), JsonFormatError);
}

// One row of the table: the JSON a work is read from and the values derived from it.
struct WorkCase {
    const char* json;
    QString status;
    bool isDraft;
    bool isCompleted;
    QString name;
    bool hasAudio;
    // None when the work has no param, but an empty string when audio_url is sent empty. hasAudio
    // is false in both cases.
    std::optional<QString> audioUrl;
    QString displayTime;
};

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.json; }


class WorkProperties : public ::testing::TestWithParam<WorkCase> {};

TEST_P(WorkProperties, deriveFromStatusParamAndTimes)
{
    const WorkCase& c = GetParam();
    const Work w = Work::fromJson(obj(c.json));
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.isDraft(), c.isDraft);
    EXPECT_EQ(w.isCompleted(), c.isCompleted);
    EXPECT_EQ(w.name(), c.name);
    EXPECT_EQ(w.hasAudio(), c.hasAudio);
    EXPECT_EQ(w.audioUrl(), c.audioUrl);
    EXPECT_EQ(w.displayTime(), c.displayTime);
    // Writing the work and reading it back must lose nothing, also for rows with missing keys or a
    // null param.
    EXPECT_EQ(Work::fromJson(w.toJson()), w);
}

// "draft" and "unsaved" both count as drafts, while a missing status is neither draft nor
// completed. The time shown is updated_at, then created_at, then empty. The index goes into each
// test name because "completed" appears twice and googletest needs unique names.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkProperties,
    ::testing::Values(
        WorkCase{R"({"id":"1","created_at":"c","updated_at":"u"})", "", false, false, "未命名", false, std::nullopt,
                 "u"},
        WorkCase{R"({"id":"2","status":"completed","param":{"audio_url":"","dubbing_name":"早安"}})", "completed",
                 false, true, "早安", false, QString(""), ""},
        WorkCase{R"({"id":"3","status":"completed","param":{"audio_url":"https://a/x.mp3"},"updated_at":"u"})",
                 "completed", false, true, "未命名", true, QString("https://a/x.mp3"), "u"},
        WorkCase{R"({"id":"4","status":"unsaved","param":null,"created_at":"c"})", "unsaved", true, false, "未命名",
                 false, std::nullopt, "c"},
        WorkCase{R"({"id":"5","status":"draft","created_at":"c","updated_at":"u"})", "draft", true, false, "未命名",
                 false, std::nullopt, "u"}),
    [](const auto& info) { return vemora::test::caseName(info.index, info.param.status); });

TEST(WorkModel, refusesAnIdThatIsNoText)
{
    // The id is the one required key and must be text: it may be neither missing nor a number.
    EXPECT_THROW(Work::fromJson(obj(R"({"status":"draft"})")), JsonFormatError);
    EXPECT_THROW(Work::fromJson(obj(R"({"id":5})")), JsonFormatError);
    EXPECT_EQ(Work::fromJson(obj(R"({"id":"x"})")).textPreview(), "");
    EXPECT_EQ(Work::fromJson(obj(R"({"id":"x","param":{"text":"你好[1秒]"}})")).textPreview(), "你好[1秒]");
    // Stored SSML reads back in the editor's own format.
    TemplateParam ssml;
    // The tags are removed and the pause becomes the editor's mark, so a break of 1.0s is shown as
    // [1秒].
    ssml.text = QStringLiteral("<speak>你好<break time=\"1.0s\"/>世界</speak>");
    EXPECT_EQ(ssml.displayText(), "你好[1秒]世界");
}

TEST(DraftParamModel, alwaysWritesAllFifteenKeys)
{
    const QJsonObject json = DraftParam{}.toJson();
    // The count rules out extra keys and the loop below rules out missing ones, so together they
    // fix the exact set, even for a draft with nothing filled in.
    EXPECT_EQ(json.size(), 15);
    for (const char* key : {"dubbing_name", "speaker_id", "text", "text_len", "voice_volume", "voice_speed",
                            "voice_delay_time", "voice_loop_mode", "voice_loop_gap", "bgm_name", "bgm_url",
                            "bgm_volume", "bgm_start_time", "bgm_volume_down", "sample_rate"})
        EXPECT_TRUE(json.contains(QLatin1String(key))) << key;
    EXPECT_EQ(json.value("bgm_name").toString(), "");
}

} // namespace
