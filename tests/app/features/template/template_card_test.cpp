/*
 * Drives template cards and their script text widget with real clicks and layouts, while a fake
 * backend answers the HTTP requests. Card tests build a TemplateFixture first, then add cards to a
 * CardHost, whose window is already shown, so rendering and the speaker lookups it starts happen
 * inside the test. Cards made from one container share its speaker lookup, so the order of adding
 * cards decides which requests go out. The KeyText tests need no backend and check the widget
 * directly.
 */
#include "features/device/pages/device_send_page.h"
#include "api_traffic.h"
#include "gtest_qt_printers.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"
#include "template_test_support.h"

#include "features/speaker/providers/speaker_provider.h"
#include "features/template/services/template_speaker_lookup.h"
#include "features/template/widgets/template_list_item.h"
#include "shared/core/router/app_router.h"
#include "placeholder_page.h"
#include "shared/widgets/overlay_dialog.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kSpeakers = QStringLiteral("/api/v1/speakers");

// An empty audio leaves audioUrl unset instead of storing an empty string; the send test relies on
// this for its template without audio.
Template makeTemplate(const QString& id, std::optional<qint64> speakerId, const QString& text = QStringLiteral("短文本"),
                      const QString& audio = {})
{
    TemplateParam p;
    p.dubbingName = QStringLiteral("新品上市");
    p.speakerId = speakerId;
    p.text = text;
    if (!audio.isEmpty())
        p.audioUrl = audio;
    return Template{id, 0, p};
}

// A page with one speaker; the null cursor says that no page follows.
QJsonObject speakerPage(qint64 id, const QString& name)
{
    return {{"data", QJsonArray{QJsonObject{{"id", id}, {"name", name}}}},
            {"pagination", QJsonObject{{"next_cursor", QJsonValue::Null}}}};
}

// A shown window holding cards one under the other.
struct CardHost {
    QWidget window;
    // Must be declared after window, because its initializer uses window as the parent, which then
    // owns the layout.
    QVBoxLayout* layout = new QVBoxLayout(&window);
    CardHost()
    {
        window.resize(390, 700);
        // The stretch stays the last item and takes the spare height, so a few cards are not
        // pulled apart to fill the window.
        layout->addStretch(1);
        window.show();
    }
    // The layout hands the card to window, so the pointer is good only while the host lives.
    // Declare the host after the fixture: it is then destroyed first, and the cards go before the
    // container they use.
    TemplateListItem* add(Container& c, Template t, std::function<void()> onMake = {}, const QString& keyword = {})
    {
        auto* card = new TemplateListItem(c, std::move(t), std::move(onMake), keyword, 2);
        // Inserts above the stretch. With one card present count() is 2, so the next card goes in
        // at index 1, below the first.
        layout->insertWidget(layout->count() - 1, card);
        // Lets the layout run, so the card has its real size when the caller clicks it or reads
        // its width.
        QCoreApplication::processEvents();
        return card;
    }
};

} // namespace

TEST(TemplateCard, SpeakerLookupAsksOncePerIdAndRemembersFailures)
{
    TemplateFixture f;
    // The hold has to be in place before the first card asks. It counts requests from then on,
    // answered ones included, hence waitFor with 1, 2 and 3 below.
    auto held = f.ctx.backend.hold("GET", kSpeakers);
    ApiTraffic traffic(f.container());
    CardHost host;

    // Ids of 0 and below, and no id, ask nothing.
    auto* none = host.add(f.container(), makeTemplate("z", 0));
    host.add(f.container(), makeTemplate("n", -3));
    host.add(f.container(), makeTemplate("x", std::nullopt));
    EXPECT_EQ(none->findChild<QLabel*>("templateSpeakerName")->text(), "未知");
    EXPECT_FALSE(none->downloadButton()->isEnabled());

    // Two cards of one speaker: one request, and re-renders while it runs ask nothing more.
    auto* a = host.add(f.container(), makeTemplate("a", 6));
    auto* b = host.add(f.container(), makeTemplate("b", 6));
    ASSERT_TRUE(held->waitFor(1));
    // Taken once the first request has arrived, so growth after this point can only come from what
    // follows.
    int started = traffic.started();
    host.add(f.container(), makeTemplate("c", 6));
    ASSERT_TRUE(waitForPostedEvents(3)); // the card has rendered and asked whatever it asks
    EXPECT_EQ(traffic.started(), started);
    EXPECT_EQ(held->count(), 1);
    EXPECT_EQ(held->exchanges()[0]->request().query.queryItemValue("ids"), "6");
    held->releaseOne(FakeResponse::json(200, speakerPage(6, QStringLiteral("晓雅"))));
    // Waiting on the second card and then reading the first shows that the single answer reaches
    // both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->speaker().has_value(); }, 5000));
    EXPECT_EQ(a->findChild<QLabel*>("templateSpeakerName")->text(), "晓雅");
    EXPECT_TRUE(a->downloadButton()->isEnabled());

    // A speaker that cannot be fetched is not asked for again until a list reloads.
    auto* lost = host.add(f.container(), makeTemplate("d", 9));
    ASSERT_TRUE(held->waitFor(2));
    held->releaseOne(FakeResponse::error(500, "internal_server_error"));
    auto lookup = f.container().read(templateSpeakerLookupProvider);
    // Until the failure is recorded, a new card could simply be sharing the running request, and
    // the check that it asks nothing would prove nothing about remembered failures.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookup->hasFailed(9); }, 5000));
    started = traffic.started();
    host.add(f.container(), makeTemplate("e", 9));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(traffic.started(), started);
    EXPECT_EQ(held->count(), 2);
    EXPECT_EQ(lost->findChild<QLabel*>("templateSpeakerName")->text(), "未知");
    lookup->forgetFailures();
    host.add(f.container(), makeTemplate("g", 9));
    EXPECT_TRUE(held->waitFor(3));
}

struct HighlightCase {
    const char* name;
    QString text;
    QString keyword;
    // Pairs of start and length, not start and end, counted in QString characters: 新品 at the end
    // of 全场新品 is {2, 2}.
    QList<QPair<int, int>> ranges;
};

class KeywordHighlight : public ::testing::TestWithParam<HighlightCase> {};

TEST_P(KeywordHighlight, RangesAndLiteralText)
{
    const auto& c = GetParam();
    EXPECT_EQ(keywordRanges(c.text, c.keyword), c.ranges);
    KeyText text;
    // Wide enough for the table's short texts to fit uncut, so shownText can be compared with the
    // whole text.
    text.resize(2000, 40);
    text.setContent(c.text, c.keyword, 1);
    EXPECT_EQ(text.shownText(2000), c.text); // drawn as it is, never read as mark-up
}

// Matches do not overlap: "aa" in "aaaa" is found at 0 and 2, not at 1. An empty keyword matches
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, KeywordHighlight,
    ::testing::Values(HighlightCase{"AtStart", QStringLiteral("新品上市"), QStringLiteral("新品"), {{0, 2}}},
                      HighlightCase{"AtEnd", QStringLiteral("全场新品"), QStringLiteral("新品"), {{2, 2}}},
                      HighlightCase{"TwiceInARow", QStringLiteral("aaaa"), QStringLiteral("aa"), {{0, 2}, {2, 2}}},
                      HighlightCase{"CaseSensitive", QStringLiteral("Ab ab"), QStringLiteral("ab"), {{3, 2}}},
                      HighlightCase{"MarkupIsText", QStringLiteral("<b>粗</b>体"), QStringLiteral("<b>"), {{0, 3}}},
                      HighlightCase{"NoKeyword", QStringLiteral("<i>x</i>"), QString(), {}}),
    CaseNameOf());

// A layout pass asks the height at several widths in turn; each answer must be
// the height of the text at that width, also after the text or the font changed.
TEST(TemplateCard, ScriptHeightAtEachWidthFollowsTextAndFont)
{
    const QString text = QString(QStringLiteral("欢迎光临本店，新品上市全场八折。")).repeated(6);
    // The reference height: a new widget asked only once has no earlier answer to reuse.
    auto fresh = [](const QString& content, const QFont& font, int width) {
        KeyText probe;
        probe.setFont(font);
        probe.setContent(content, QString(), 0);
        return probe.heightForWidth(width);
    };
    KeyText shown;
    shown.resize(300, 40);
    shown.setContent(text, QString(), 0);
    const QFont font = shown.font();
    // Widths come back after others were asked, within a round and across rounds, so a height kept
    // for the wrong width would differ from the reference.
    for (int round = 0; round < 2; ++round)
        for (int width : {300, 120, 300, 80, 200, 500, 120})
            EXPECT_EQ(shown.heightForWidth(width), fresh(text, font, width)) << width;
    // The comparison above would also hold if both widgets ignored the width; this rules that out.
    EXPECT_GT(shown.heightForWidth(120), shown.heightForWidth(500));

    // 120 was already asked with the long text, so a height left over from it would show here.
    shown.setContent(QStringLiteral("短"), QString(), 0);
    EXPECT_EQ(shown.heightForWidth(120), fresh(QStringLiteral("短"), font, 120));
    QFont bigger = font;
    bigger.setPixelSize(40);
    shown.setFont(bigger);
    EXPECT_EQ(shown.heightForWidth(120), fresh(QStringLiteral("短"), bigger, 120));
    EXPECT_GT(shown.heightForWidth(120), fresh(QStringLiteral("短"), font, 120));
}

TEST(TemplateCard, TapsCollapseAndExpandTheScript)
{
    TemplateFixture f;
    CardHost host;
    // 16 characters repeated 12 times make 192, far more than two lines of a 390 px window can
    // hold.
    const QString longText = QString(QStringLiteral("欢迎光临本店，新品上市全场八折。")).repeated(12);
    // Speaker id 0 starts no lookup, so no response has to be prepared.
    auto* card = host.add(f.container(), makeTemplate("a", 0, longText));
    KeyText* content = card->contentText();
    EXPECT_EQ(content->lineCount(content->width()), 2);
    EXPECT_TRUE(content->isElided(content->width()));
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(content->shownText(content->width()).endsWith(QChar(0x2026)));

    QTest::mouseClick(content, Qt::LeftButton);
    EXPECT_TRUE(card->isExpanded());
    EXPECT_GT(content->lineCount(content->width()), 2);
    EXPECT_FALSE(content->isElided(content->width()));
    QTest::mouseClick(card->titleText(), Qt::LeftButton); // the title row flips it back
    EXPECT_FALSE(card->isExpanded());
    EXPECT_TRUE(content->isElided(content->width()));
}

// The title row's play button: a 20 px circle with 8 px round it, a 36 px target.
TEST(TemplateCard, ThePlayButtonIsA36PixelTarget)
{
    TemplateFixture f;
    CardHost host;
    auto* card = host.add(f.container(), makeTemplate("a", 0, QStringLiteral("你好")));
    auto* play = card->findChild<QAbstractButton*>(QStringLiteral("MusicPlayButton"));
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->size(), QSize(36, 36));
}

TEST(TemplateCard, SendDownloadsThenOpensTheSendPage)
{
    TemplateFixture f;
    // 3 + 2045 bytes make the 2048 that the saved file is checked for below.
    f.ctx.backend.onResponse("GET", "/files/t.mp3",
                             FakeResponse{200, {}, true, {}, QByteArray("ID3") + QByteArray(2045, 'm')});
    f.ctx.backend.onResponse("GET", "/files/gone.mp3", FakeResponse::error(404, "not_found_error"));
    auto router = f.container().read(routerProvider);
    AppRouter::setAnimationsEnabled(false);
    CardHost host;
    // The router's view has a parent apart from the cards' window, so cards can still be added and
    // clicked after the send page has opened.
    QWidget routerHost;
    router->createView(&routerHost);

    int made = 0;
    auto* silent = host.add(f.container(), makeTemplate("s", 0), [&] { ++made; });
    QTest::mouseClick(silent->sendButton(), Qt::LeftButton);
    // Checked without waiting: a template without audio is refused during the click itself.
    EXPECT_EQ(f.toasts->shown, QStringList{"该模板暂无音频"});
    QTest::mouseClick(silent->makeButton(), Qt::LeftButton);
    EXPECT_EQ(made, 1);
    // Without an onMake callback the make button is disabled rather than doing nothing when
    // clicked.
    auto* inert = host.add(f.container(), makeTemplate("i", 0));
    EXPECT_FALSE(inert->makeButton()->isEnabled());

    auto* card = host.add(f.container(), makeTemplate("a", 0, QStringLiteral("文"), f.url("/files/t.mp3")));
    QTest::mouseClick(card->sendButton(), Qt::LeftButton);
    // The route changes only after the download, which runs asynchronously, so the test has to
    // wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("deviceSend"); }, 5000));
    auto* page = qobject_cast<DeviceSendPage*>(router->topPage());
    ASSERT_TRUE(page);
    const QString filePath = page->filePath();
    const QString fileName = page->fileName();
    // The name starts with the template's dubbingName and an underscore; the part before the
    // extension is left unchecked.
    EXPECT_TRUE(fileName.startsWith("新品上市_") && fileName.endsWith(".mp3")) << fileName.toStdString();
    EXPECT_TRUE(filePath.endsWith("/download/" + fileName));
    EXPECT_EQ(QFileInfo(filePath).size(), 2048);

    auto* broken = host.add(f.container(), makeTemplate("b", 0, QStringLiteral("文"), f.url("/files/gone.mp3")));
    // Cleared so that the wait below can only be met by a toast from this card.
    f.toasts->shown.clear();
    QTest::mouseClick(broken->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.toasts->shown.contains("下载音频失败，请检查网络后重试"); }, 5000));
}
