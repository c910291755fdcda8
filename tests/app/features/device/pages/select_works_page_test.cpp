/*
 * Runs the works picker inside a signed-in device frame whose backend serves prepared works, and
 * checks what it shows and what it hands back. PickerFrame registers the works, open() pushes the
 * route and waits until loading is over, and the coroutine behind the push stores the result and
 * sets closed when the page goes away. Cards are looked up by work id and ticked with simulated
 * mouse and key events. Speaker names can arrive later than the works, so the first one is polled
 * for.
 */
#include "device_fixture.h"
#include "gtest_qt_printers.h"

#include "features/device/pages/select_works_page.h"
#include "features/profile/providers/works_provider.h"
#include "features/speaker/models/speaker_state.h"
#include "shared/widgets/paginator.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

// The speaker id is a QJsonValue so that a test can pass a number or Null, the latter for a work
// without a speaker.
QJsonObject workJson(const QString& id, const QString& name, const QJsonValue& speakerId)
{
    return QJsonObject{{"id", id},
                       {"status", "completed"},
                       {"param", QJsonObject{{"dubbing_name", name},
                                             {"speaker_id", speakerId},
                                             {"text", name + QStringLiteral("的文案")},
                                             {"audio_url", "http://127.0.0.1:1/" + id + ".mp3"}}}};
}

struct PickerFrame {
    // Declared before the frame: the frame's end closes a picker still open,
    // and the waiting push then writes these.
    std::any result;
    // Needed beside result: going back leaves result empty, which looks the same as a picker still
    // open.
    bool closed = false;
    DeviceFrame f;

    explicit PickerFrame(QList<QJsonArray> pages)
    {
        f.signIn();
        f.ctx.backend.onPaged("GET", "/api/v1/dubbing-works", std::move(pages));
    }
    // Gives nullptr if the page does not come up or is still loading after 5 seconds, so a
    // returned page has already left its loading state. Call it once per frame, since the outcome
    // goes into the same two members.
    SelectWorksPage* open()
    {
        auto wait = [](PickerFrame* self) -> QCoro::Task<> {
            self->result = co_await self->f.router().push(QStringLiteral("selectWorks"));
            self->closed = true;
        };
        // The task object ends with this function, but the coroutine goes on; it reaches the
        // members through self, not through a capture of the local lambda.
        auto running = wait(this);
        Q_UNUSED(running);
        auto* page = f.waitTop<SelectWorksPage>();
        if (page && !QTest::qWaitFor([&] { return page->showing() != QLatin1String("loading"); }, 5000))
            return nullptr;
        return page;
    }
    static QAbstractButton* card(SelectWorksPage* page, const QString& id)
    {
        for (auto* b : page->findChildren<QAbstractButton*>(QStringLiteral("workCard")))
            if (b->property("workId").toString() == id && b->isVisibleTo(page))
                return b;
        return nullptr;
    }
    static bool tap(SelectWorksPage* page, const QString& id)
    {
        QAbstractButton* c = card(page, id);
        if (!c)
            return false;
        QTest::mouseClick(c, Qt::LeftButton);
        return true;
    }
    // Returns an empty string when the card or its label is missing, so a caller can poll it
    // without checking first.
    static QString speakerOf(SelectWorksPage* page, const QString& id)
    {
        auto* c = card(page, id);
        auto* label = c ? c->findChild<QLabel*>(QStringLiteral("speakerName")) : nullptr;
        return label ? label->text() : QString();
    }
    // Speaker requests of the picker by id: the home tab under it loads speakers
    // too, by category (no ids) and by the ids of its templates' speakers.
    QList<RecordedRequest> pickerSpeakerRequests() const
    {
        QList<RecordedRequest> mine;
        for (const auto& r : f.ctx.backend.requests(QStringLiteral("/api/v1/speakers"))) {
            const QStringList ids = r.query.allQueryItemValues(QStringLiteral("ids"));
            // all_of is true for an empty list, so without the isEmpty check the home tab's
            // category requests would count as the picker's. Ids 1 and 2 are the speakers used by
            // the works in these tests.
            if (!ids.isEmpty() && std::all_of(ids.cbegin(), ids.cend(), [](const QString& id) { return id == u"1" || id == u"2"; }))
                mine << r;
        }
        return mine;
    }
    int speakerRequests() const { return int(pickerSpeakerRequests().size()); }
};

// The pointer form of any_cast gives null for an empty or differently typed value, so a wrong
// result shows up as an empty list and not as an exception.
QStringList idsOf(const std::any& result)
{
    QStringList ids;
    if (const auto* works = std::any_cast<QList<Work>>(&result))
        for (const Work& w : *works)
            ids << w.id;
    return ids;
}

} // namespace

TEST(SelectWorksPage, TicksAndReturnsInListOrder)
{
    // Speakers in list order are 2, none, 1, 2, which makes the unique first-seen order 2, 1.
    PickerFrame p({QJsonArray{workJson("w1", "第一", 2), workJson("w2", "第二", QJsonValue::Null),
                              workJson("w3", "第三", 1), workJson("w4", "第四", 2)}});
    auto* page = p.open();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->showing(), QStringLiteral("list"));
    auto* confirm = DeviceFrame::button(page, QStringLiteral("confirmButton"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("确认添加/已选择"));
    EXPECT_FALSE(confirm->isEnabled());

    // Speakers preloaded once, unique ids in first-seen order; the work without one shows "未知".
    ASSERT_TRUE(QTest::qWaitFor([&] { return PickerFrame::speakerOf(page, "w1") == QStringLiteral("云峰"); }, 5000));
    // The home tab's own loads may have brought some of them in first (its
    // timing is the machine's): those the picker does not ask for again.
    const auto mine = p.pickerSpeakerRequests();
    ASSERT_LE(mine.size(), 1);
    if (!mine.isEmpty()) {
        const QStringList asked = mine.first().query.allQueryItemValues("ids");
        EXPECT_TRUE(asked == QStringList({"2", "1"}) || asked == QStringList{"2"} || asked == QStringList{"1"}) << asked.join(',').toStdString();
    }
    EXPECT_EQ(PickerFrame::speakerOf(page, "w2"), QStringLiteral("未知"));
    EXPECT_NE(PickerFrame::card(page, "w2")->findChild<QWidget*>(QStringLiteral("personAvatar")), nullptr);
    EXPECT_EQ(PickerFrame::speakerOf(page, "w3"), QStringLiteral("晓雅"));

    // Ticked out of order, one unticked again; the keyboard ticks too.
    ASSERT_TRUE(PickerFrame::tap(page, "w4"));
    ASSERT_TRUE(PickerFrame::tap(page, "w2"));
    EXPECT_EQ(confirm->text(), QStringLiteral("确认添加/已选择（2）"));
    ASSERT_TRUE(PickerFrame::tap(page, "w2"));
    EXPECT_EQ(confirm->text(), QStringLiteral("确认添加/已选择（1）"));
    EXPECT_TRUE(confirm->isEnabled());
    auto* first = PickerFrame::card(page, "w1");
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Space);
    // The ticks were w4, w2, w2 off, then w1 by keyboard, so the selection is kept in tick order
    // as w4, w1; confirming must hand them back in list order as w1, w4.
    EXPECT_EQ(page->selectedIds(), (QStringList{"w4", "w1"}));
    EXPECT_TRUE(PickerFrame::card(page, "w1")->isChecked());
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.closed; }, 5000));
    EXPECT_EQ(idsOf(p.result), (QStringList{"w1", "w4"}));
}

TEST(SelectWorksPage, BackReturnsNothing)
{
    PickerFrame p({QJsonArray{workJson("w1", "第一", QJsonValue::Null)}});
    auto* page = p.open();
    ASSERT_NE(page, nullptr);
    // With a work ticked, the empty result shows that going back drops the selection.
    ASSERT_TRUE(PickerFrame::tap(page, "w1"));
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("backButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.closed; }, 5000));
    EXPECT_FALSE(p.result.has_value());
    // No work had a speaker: no speaker request at all.
    EXPECT_EQ(p.speakerRequests(), 0);
}

TEST(SelectWorksPage, EmptyAndErrorStates)
{
    {
        PickerFrame p({QJsonArray{}});
        auto* page = p.open();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->showing(), QStringLiteral("empty"));
        auto* empty = page->findChild<DefaultEmptyIndicator*>();
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->message(), QStringLiteral("暂无配音作品"));
        EXPECT_EQ(DeviceFrame::button(page, QStringLiteral("重试")), nullptr);
    }
    {
        PickerFrame p({});
        // The first load gets the 500 and the retry the single work, so the page goes from error
        // to list.
        p.f.ctx.backend.onSequence("GET", "/api/v1/dubbing-works",
                                   {FakeResponse::error(500, "server_error", "服务器开小差了"),
                                    FakeResponse::json(200, QJsonObject{{"data", QJsonArray{workJson("w1", "第一", 1)}},
                                                                        {"pagination", QJsonObject{}}})});
        auto* page = p.open();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->showing(), QStringLiteral("error"));
        // Confirm does nothing while the works are not loaded.
        EXPECT_FALSE(DeviceFrame::button(page, QStringLiteral("confirmButton"))->isEnabled());
        ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("重试")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("list"); }, 5000));
        EXPECT_NE(PickerFrame::card(page, "w1"), nullptr);
    }
}

TEST(SelectWorksPage, FindSpeaker)
{
    SpeakerState state;
    Speaker s;
    s.id = 7;
    s.name = QStringLiteral("七号");
    state.speakers.insert(7, std::make_shared<const Speaker>(s));
    EXPECT_FALSE(SelectWorksPage::findSpeaker(state, std::nullopt).has_value());
    // Id 8 is not among the loaded speakers and gives no value, just like a work without a speaker
    // id.
    EXPECT_FALSE(SelectWorksPage::findSpeaker(state, 8).has_value());
    ASSERT_TRUE(SelectWorksPage::findSpeaker(state, 7).has_value());
    EXPECT_EQ(SelectWorksPage::findSpeaker(state, 7)->name, QStringLiteral("七号"));
}
