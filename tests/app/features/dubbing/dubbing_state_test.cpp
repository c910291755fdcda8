/*
 * Checks the dubbing page's state machine without a backend, together with the rules that decide
 * when speech or the mix has to be made again. The fixture tests drive one notifier from a
 * container whose API service is null; where the editing operations would not lead to a variant,
 * they put it there with setState. The table tests need no container: they build an editing state
 * and snapshots that agree, apply the case's change and pass everything to needNewTts or
 * needNewMix as plain values. The last test covers which speakers the top bar shows and in what
 * order.
 */
#include "features/dubbing/providers/dubbing_provider.h"
#include "param_names.h"
#include "features/dubbing/providers/mix_snapshot_provider.h"
#include "features/dubbing/providers/tts_snapshot_provider.h"
#include "features/dubbing/services/dubbing_api_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vemora;

namespace {

// Lets a test put the notifier into any variant.
class SettableDubbingNotifier : public DubbingNotifier {
public:
    using DubbingNotifier::DubbingNotifier;
    using StateNotifier<DubbingState>::setState;
};

// The name is derived from the id, so two calls with the same arguments give the same field
// values. Tests rely on this when they compare whole speakers. The default rate of 24000 is also
// the one held by the TTS snapshots in the tables below.
Speaker speaker(qint64 id, int rate = 24000)
{
    Speaker s;
    s.id = id;
    s.name = QStringLiteral("发音人%1").arg(id);
    s.maxSampleRate = rate;
    return s;
}

// The timestamp is the time of the call, so two results with the same id can differ in it. A test
// that compares whole states has to copy one result instead of building it twice.
TtsResult tts(const QString& id) { return TtsResult{id, {1, 2}, 10, 2000, QDateTime::currentDateTimeUtc()}; }
BgmResult bgm(const QString& id) { return BgmResult{id, "https://m/" + id, "曲" + id, {3}, 10, 9000, {}}; }

class DubbingStateFixture : public ::testing::Test {
protected:
    DubbingStateFixture()
    {
        // Both overrides have to be in place before the read below creates the notifier. The null
        // service is enough because no test on this fixture gets as far as a request.
        container.overrideWithValue(dubbingApiServiceProvider, std::shared_ptr<DubbingApiService>());
        container.overrideWith(dubbingProvider, [](Container& c) {
            return std::static_pointer_cast<DubbingNotifier>(std::make_shared<SettableDubbingNotifier>(c));
        });
        // The downcast is valid only because the factory above builds a SettableDubbingNotifier
        // and merely hands it out under the provider's own type.
        notifier = std::static_pointer_cast<SettableDubbingNotifier>(container.read(dubbingProvider));
    }
    // Throws std::bad_variant_access when the notifier is in another variant. The result refers
    // into the notifier's state, so call it again after each operation and copy it to keep an
    // earlier value.
    const DubbingStateEditing& editing() const { return std::get<DubbingStateEditing>(notifier->state()); }

    // Declared before the notifier, so it is destroyed after that pointer is released; the
    // notifier was built with a reference to it.
    Container container;
    std::shared_ptr<SettableDubbingNotifier> notifier;
};

TEST_F(DubbingStateFixture, initEditingStartsWithTheDefaultMix)
{
    notifier->initEditing(speaker(1), QStringLiteral("你好"));
    EXPECT_EQ(editing().mixParams, (MixParams{0, 0, 1.0, 1.0, true, 3000, true, 1.0}));
    EXPECT_FALSE(editing().draftId.has_value());
    // A second start replaces the first one: the draft id is taken over and the given speed of 1.2
    // takes the place of the default 1.0.
    notifier->initEditing(std::nullopt, QString(), QStringLiteral("d1"), 1.2);
    EXPECT_DOUBLE_EQ(editing().mixParams.voiceSpeed, 1.2);
    EXPECT_EQ(editing().draftId, QStringLiteral("d1"));
}

TEST_F(DubbingStateFixture, editingOperationsKeepOrClearTheRightFields)
{
    notifier->initEditing(speaker(1), QStringLiteral("a"));
    notifier->setProcessing(true, QStringLiteral("语音合成中..."));
    notifier->updateProgress(40, QStringLiteral("m"));
    EXPECT_EQ(editing().progress, 40);
    // Storing a result also ends the processing begun above: progress goes from 40 to 100 and the
    // message is emptied.
    notifier->setTtsResult(tts("t1"));
    EXPECT_FALSE(editing().isProcessing);
    EXPECT_EQ(editing().progress, 100);
    EXPECT_EQ(editing().progressMessage, QString());

    // New text keeps the old synthesis, and needNewTts later finds it outdated by comparing with
    // the snapshot. Setting a speaker drops the synthesis at once, without comparing ids.
    notifier->updateText(QStringLiteral("b"));
    EXPECT_TRUE(editing().ttsResult.has_value());
    notifier->updateSpeaker(speaker(1)); // even the same speaker
    EXPECT_FALSE(editing().ttsResult.has_value());

    // Music in use and music waiting to be used are separate fields. Setting pending music leaves
    // b1 alone, and storing b2 leaves the pending URL alone; only removeBgm clears both together.
    notifier->setBgmResult(bgm("b1"));
    notifier->setPendingBgm(QStringLiteral("https://m/new"), QStringLiteral("新曲"));
    EXPECT_EQ(editing().bgmResult->bgmId, "b1");
    EXPECT_TRUE(hasPendingBgm(notifier->state()));
    notifier->setBgmResult(bgm("b2"));
    EXPECT_EQ(editing().pendingBgmUrl, QStringLiteral("https://m/new"));
    notifier->removeBgm();
    EXPECT_FALSE(editing().bgmResult || editing().pendingBgmUrl || editing().pendingBgmName);

    // Pending music set with a null URL and name does not count as pending.
    notifier->setPendingBgm(QString(), QString());
    EXPECT_FALSE(hasPendingBgm(notifier->state()));

    // Each value here differs from the default mix, so a speed update that rebuilt the other
    // parameters from defaults would be noticed. Only the last one may move, from 0.9 to 1.05.
    notifier->updateMixParams(MixParams{5, 6, 0.5, 0.25, false, 1000, false, 0.9});
    notifier->updateSpeed(1.05);
    EXPECT_EQ(editing().mixParams, (MixParams{5, 6, 0.5, 0.25, false, 1000, false, 1.05}));
}

TEST_F(DubbingStateFixture, editingOperationsOutsideEditingChangeNothing)
{
    // Carried inside the error variant, so that an operation reaching into the remembered editing
    // state would break the comparison too.
    DubbingStateEditing base;
    base.text = QStringLiteral("x");
    const std::vector<DubbingState> variants{
        DubbingStateInitial{}, DubbingStateExporting{ExportStep::encoding, 10, "m", std::nullopt},
        DubbingStateExportCompleted{"w1"}, DubbingStateError{"e", base, std::nullopt}};
    const std::vector<std::function<void(DubbingNotifier&)>> ops{
        [](DubbingNotifier& n) { n.updateText("t"); },
        [](DubbingNotifier& n) { n.updateSpeaker(speaker(2)); },
        [](DubbingNotifier& n) { n.updateSpeed(1.1); },
        [](DubbingNotifier& n) { n.updateMixParams(MixParams{}); },
        [](DubbingNotifier& n) { n.setProcessing(true, "p"); },
        [](DubbingNotifier& n) { n.updateProgress(5, "p"); },
        [](DubbingNotifier& n) { n.setTtsResult(tts("t")); },
        [](DubbingNotifier& n) { n.setPendingBgm("u", "n"); },
        [](DubbingNotifier& n) { n.clearPendingBgm(); },
        [](DubbingNotifier& n) { n.setBgmResult(bgm("b")); },
        [](DubbingNotifier& n) { n.removeBgm(); },
    };
    // The variant is set anew before each operation, so one operation's effect cannot hide behind
    // another's. Four variants and eleven operations give 44 comparisons.
    for (const DubbingState& v : variants) {
        for (size_t i = 0; i < ops.size(); ++i) {
            notifier->setState(v);
            ops[i](*notifier);
            EXPECT_EQ(notifier->state(), v) << "op " << i << " in " << toString(v).toStdString();
        }
    }
}

TEST_F(DubbingStateFixture, processingFlagCoversEveryExportStepOnly)
{
    for (ExportStep step : {ExportStep::mixing, ExportStep::encoding, ExportStep::uploading, ExportStep::saving}) {
        notifier->setState(DubbingStateExporting{step, 0, "", std::nullopt});
        EXPECT_TRUE(isDubbingProcessing(notifier->state()));
    }
    notifier->setState(DubbingStateExportCompleted{"w"});
    EXPECT_FALSE(isDubbingProcessing(notifier->state()));
    notifier->setState(DubbingStateError{"e", {}, std::nullopt});
    EXPECT_FALSE(isDubbingProcessing(notifier->state()));
    // Dubbing itself is idle in the error state, yet one true flag among the other two arguments
    // is enough to make the app busy.
    EXPECT_TRUE(isAppBusy(notifier->state(), true, false));
}

TEST_F(DubbingStateFixture, clearErrorRestoresThePreviousEditingState)
{
    DubbingStateEditing before;
    before.text = QStringLiteral("稿");
    before.ttsResult = tts("t1");
    // The error carries the editing state it interrupted, and clearError puts that back whole,
    // synthesis result included.
    notifier->setState(DubbingStateError{"配额已用尽", before, QStringLiteral("quota_exceeded")});
    notifier->clearError();
    EXPECT_EQ(notifier->state(), DubbingState(before));
}

TEST_F(DubbingStateFixture, exportWithoutSynthesisFailsBeforeAnyRequest)
{
    notifier->initEditing(speaker(1), QStringLiteral("稿"));
    // A copy, because the export replaces the state that editing() refers to.
    const DubbingStateEditing before = editing();
    auto task = notifier->exportDubbing(std::nullopt, QStringLiteral("标题"));
    // The missing synthesis is noticed before the coroutine first suspends, so the task is already
    // finished here although no event loop has run.
    ASSERT_TRUE(task.isReady());
    const auto* error = std::get_if<DubbingStateError>(&notifier->state());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "请先合成语音");
    EXPECT_EQ(error->previousState, before);
    // A failure found locally has a message but no type, unlike one such as quota_exceeded above.
    EXPECT_FALSE(error->errorType.has_value());
}

TEST_F(DubbingStateFixture, resetClearsBothSnapshots)
{
    notifier->initEditing(speaker(1), QStringLiteral("稿"));
    // Saved while editing, because a TTS save in another variant is ignored and the checks after
    // the reset would then prove nothing.
    container.read(ttsSnapshotProvider)->save(QStringLiteral("t1"));
    container.read(mixSnapshotProvider)->save();
    notifier->reset();
    EXPECT_FALSE(container.read(ttsSnapshotProvider)->state().has_value());
    EXPECT_FALSE(container.read(mixSnapshotProvider)->state().has_value());
    EXPECT_TRUE(std::holds_alternative<DubbingStateInitial>(notifier->state()));
    EXPECT_TRUE(needNewTts(container));
}

TEST_F(DubbingStateFixture, snapshotsAreNotSavedOutsideEditing)
{
    notifier->initEditing(speaker(1, 48000), QStringLiteral("稿"));
    auto snapshots = container.read(ttsSnapshotProvider);
    snapshots->save(QStringLiteral("t1"));
    // The caller passes only the id. Text, speaker id and sample rate are taken from the editing
    // state, here 稿, 1 and 48000.
    EXPECT_EQ(snapshots->state(), (TtsSnapshot{"t1", "稿", 1, 48000}));
    notifier->setState(DubbingStateExportCompleted{"w"});
    snapshots->save(QStringLiteral("t2"));
    // The ignored save leaves the earlier snapshot in place; it does not clear it.
    EXPECT_EQ(snapshots->state()->ttsId, "t1");
}

// The change is applied to an editing state that agrees with the snapshot, so a row that expects
// true owes it to its own change.
struct NeedNewTtsCase {
    const char* name;
    std::function<void(DubbingStateEditing&)> change;
    bool expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const NeedNewTtsCase& c, std::ostream* os) { *os << c.name; }


class NeedNewTtsTable : public ::testing::TestWithParam<NeedNewTtsCase> {};

TEST_P(NeedNewTtsTable, comparesTheEditingStateWithTheSnapshot)
{
    DubbingStateEditing e;
    e.text = QStringLiteral("你好");
    e.speaker = speaker(1, 24000);
    e.ttsResult = tts("t1");
    // Written out by hand to match the state above field by field: synthesis id, text, speaker id
    // and sample rate.
    const TtsSnapshot snapshot{"t1", "你好", 1, 24000};
    GetParam().change(e);
    EXPECT_EQ(needNewTts(DubbingState(e), snapshot), GetParam().expected) << GetParam().name;
}

// The speaker's id alone does not settle it: id 1 at 48000 against a snapshot at 24000 needs new
// speech. Voice speed belongs to the mix, so changing it to 1.2 leaves the speech usable.
INSTANTIATE_TEST_SUITE_P(
    Table, NeedNewTtsTable,
    ::testing::Values(NeedNewTtsCase{"unchanged", [](auto&) {}, false},
                      NeedNewTtsCase{"text changed", [](auto& e) { e.text += "!"; }, true},
                      NeedNewTtsCase{"other speaker", [](auto& e) { e.speaker = speaker(2); }, true},
                      NeedNewTtsCase{"same id, other rate", [](auto& e) { e.speaker = speaker(1, 48000); }, true},
                      NeedNewTtsCase{"no speaker", [](auto& e) { e.speaker.reset(); }, true},
                      // Speaker A, then B (which clears the result) and back to A with B's
                      // synthesis cancelled: there is nothing to export, so synthesise again.
                      NeedNewTtsCase{"no synthesis stored", [](auto& e) { e.ttsResult.reset(); }, true},
                      NeedNewTtsCase{"mix change only", [](auto& e) { e.mixParams.voiceSpeed = 1.2; }, false}),
    vemora::test::CaseNameOf());

TEST(NeedNewTts, trueWithoutSnapshotOrOutsideEditing)
{
    DubbingStateEditing e;
    e.ttsResult = tts("t");
    EXPECT_TRUE(needNewTts(DubbingState(e), std::nullopt));
    EXPECT_TRUE(needNewTts(DubbingState(DubbingStateInitial{}), TtsSnapshot{"t", "", std::nullopt, 24000}));
    // The control for the two checks above: the same state and snapshot agree here, so those
    // results come from the missing snapshot and from the variant. A state without a speaker
    // matches a snapshot with no speaker id and a rate of 24000.
    EXPECT_FALSE(needNewTts(DubbingState(e), TtsSnapshot{"t", "", std::nullopt, 24000}));
}

struct NeedNewMixCase {
    const char* name;
    std::function<void(DubbingStateEditing&)> change;
    // False asks for a new mix even when no setting has changed, since there is nothing left to
    // play.
    bool playerHoldsAudio;
    bool expected;
};

void PrintTo(const NeedNewMixCase& c, std::ostream* os) { *os << c.name; }


class NeedNewMixTable : public ::testing::TestWithParam<NeedNewMixCase> {};

TEST_P(NeedNewMixTable, comparesWithTheLastMix)
{
    DubbingStateEditing e;
    e.text = QStringLiteral("你好");
    e.speaker = speaker(1);
    e.ttsResult = tts("t1");
    e.bgmResult = bgm("b1");
    const TtsSnapshot ttsSnapshot{"t1", "你好", 1, 24000};
    // The first eight values are the default mix parameters in MixParams order; the last is the id
    // of the music that was mixed in.
    const MixSnapshot mix{0, 0, 1.0, 1.0, true, 3000, true, 1.0, QStringLiteral("b1")};
    GetParam().change(e);
    EXPECT_EQ(needNewMix(DubbingState(e), ttsSnapshot, GetParam().playerHoldsAudio, mix), GetParam().expected)
        << GetParam().name;
}

// A speed of 1.05 minus 0.05 is back at 1.0 and needs no mix, while a start moved by a single
// millisecond does. NaN equals nothing, so it has to count as a change. The changed script matters
// because a mix made from outdated speech is outdated as well.
INSTANTIATE_TEST_SUITE_P(
    Table, NeedNewMixTable,
    ::testing::Values(
        NeedNewMixCase{"unchanged", [](auto&) {}, true, false},
        NeedNewMixCase{"player freed its audio", [](auto&) {}, false, true},
        NeedNewMixCase{"speed there and back", [](auto& e) { e.mixParams.voiceSpeed = 1.05 - 0.05; }, true, false},
        NeedNewMixCase{"music start moved by 1 ms", [](auto& e) { e.mixParams.bgmStartMs = 1; }, true, true},
        NeedNewMixCase{"ducking off", [](auto& e) { e.mixParams.bgmVolumeDown = false; }, true, true},
        NeedNewMixCase{"volume not a number", [](auto& e) { e.mixParams.bgmVolume = std::nan(""); }, true, true},
        NeedNewMixCase{"music removed", [](auto& e) { e.bgmResult.reset(); }, true, true},
        NeedNewMixCase{"music replaced", [](auto& e) { e.bgmResult = bgm("b2"); }, true, true},
        NeedNewMixCase{"pending music alone changes nothing",
                       [](auto& e) {
                           // Pending music has not been mixed yet; while bgmResult is still b1,
                           // the last mix remains valid.
                           e.pendingBgmUrl = "u";
                           e.pendingBgmName = "n";
                       },
                       true, false},
        NeedNewMixCase{"script changed", [](auto& e) { e.text = "x"; }, true, true}),
    vemora::test::CaseNameOf());

TEST(NeedNewMix, trueWithoutSnapshotEvenWhenThePlayerHoldsAudio)
{
    DubbingStateEditing e;
    e.ttsResult = tts("t");
    // Speech is up to date and the player holds audio, so the missing mix snapshot alone decides.
    EXPECT_TRUE(needNewMix(DubbingState(e), TtsSnapshot{"t", "", std::nullopt, 24000}, true, std::nullopt));
}

TEST(TopBarSpeakers, putsACurrentSpeakerFromElsewhereInFront)
{
    SpeakerState state;
    // With no category loaded the bar holds just the current speaker, or nothing when there is
    // none.
    EXPECT_TRUE(topBarSpeakers(state, std::nullopt).isEmpty());
    EXPECT_EQ(topBarSpeakers(state, speaker(9)), QList<Speaker>{speaker(9)});

    state.categories = {SpeakerCategory{"c1", "热门"}, SpeakerCategory{"c2", "其他"}};
    for (qint64 id : {1, 2, 3})
        state.speakers.insert(id, std::make_shared<const Speaker>(speaker(id)));
    // Speaker 9 is known by id but is not listed in c1, the one category with a load state.
    state.speakers.insert(9, std::make_shared<const Speaker>(speaker(9)));
    state.categoryStates.insert("c1", CategoryLoadState{{1, 2, 3}, std::nullopt, false, false});

    const QList<Speaker> category{speaker(1), speaker(2), speaker(3)};
    // A current speaker who is already in the category keeps their place: the order stays 1, 2, 3
    // and 2 does not move to the front.
    EXPECT_EQ(topBarSpeakers(state, speaker(2)), category);
    const auto withOther = topBarSpeakers(state, speaker(9));
    // Speaker 9 is added in front of the three from the category, which makes four.
    ASSERT_EQ(withOther.size(), 4);
    EXPECT_EQ(withOther.first().id, 9);
}

} // namespace
