// The speaker picker opened by its route over the fake backend, with the
// preview player on a fake host player.

#include "fake_backend/backend_test_context.h"
#include "fake_backend/dubbing_routes.h"
#include "fake_platform/fake_url_audio_player.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "features/speaker/pages/choose_speaker_page.h"
#include "features/speaker/providers/speaker_provider.h"
#include "features/speaker/widgets/speaker_category_tabs.h"
#include "features/speaker/widgets/speaker_item_widget.h"
#include "resources/app_resources.h"
#include "shared/core/router/app_router.h"
#include "shared/services/music_player.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/theme_installer.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kSpeakers = QStringLiteral("/api/v1/speakers");
const QString kCategories = QStringLiteral("/api/v1/speakers/categories");

// The expected colour is written as 0xAARRGGBB, the layout of QRgb; nullopt stands for a text that
// must be rejected.
struct ColorCase {
    const char* name;
    const char* text;
    std::optional<QRgb> rgba;
};

class ParseColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ParseColor, readsTheTagColour)
{
    const auto c = GetParam();
    const auto color = parseColor(QString::fromLatin1(c.text));
    // Once both sides agree on having a value, a parsed colour means that the expected one can be
    // dereferenced as well.
    ASSERT_EQ(color.has_value(), c.rgba.has_value());
    if (color)
        EXPECT_EQ(color->rgba(), *c.rgba);
}

// Six digits get full alpha. Eight are read with the alpha last, so FF572280 becomes 0x80FF5722.
// Three digits are not doubled as in CSS: FFF is taken as the number 0x00000FFF, which leaves the
// alpha at 0.
INSTANTIATE_TEST_SUITE_P(Table, ParseColor,
                         ::testing::Values(ColorCase{"hashSix", "#FF5722", 0xFFFF5722},
                                           ColorCase{"eightWithAlphaLast", "FF572280", 0x80FF5722},
                                           ColorCase{"hexPrefix", "0x00FF00", 0xFF00FF00},
                                           ColorCase{"empty", "", std::nullopt},
                                           ColorCase{"word", "red", std::nullopt},
                                           ColorCase{"threeDigitsZeroAlpha", "FFF", 0x00000FFF}),
                         [](const auto& info) { return std::string(info.param.name); });

// The id is repeated in the name and in the sample address, so a recorded play call tells which
// speaker it belongs to: id 1 gives s1.mp3.
QJsonObject speakerJson(int id)
{
    return {{"id", id},
            {"name", QStringLiteral("主播%1").arg(id)},
            {"description", QStringLiteral("温柔的声音")},
            {"sample_audio", QStringLiteral("https://cdn.example.com/s%1.mp3").arg(id)},
            {"tags", QJsonArray{QJsonObject{{"id", "t"}, {"name", QStringLiteral("热门")}, {"color", "#FF5722"}}}}};
}

// The order of the members matters: the set-up function given to the frame uses host, and router
// points into the frame, so each has to be declared after what it needs.
struct PickerFrame {
    BackendTestContext ctx;
    std::shared_ptr<FakeUrlAudioPlayer> host = std::make_shared<FakeUrlAudioPlayer>();
    // The override puts the fake player behind the preview, so tests can read from host->calls
    // what was played or stopped.
    FrameFixture frame{ctx, [this](Container& c) {
                           installTheme(AppTheme::lightTheme());
                           c.overrideWithValue<UrlAudioPlayer>(urlAudioPlayerProvider, host);
                       }};
    AppRouter* router = &frame.router();

    PickerFrame()
    {
        frame.attach();
        // A page is opened first, so that the picker is pushed on top of it and has something to
        // go back to.
        router->go(QStringLiteral("/home"));
    }
    // Can be called again in mid-test to replace the routes. Category ids run from c1 and speaker
    // ids from 1; zero speakers gives a category with an empty list.
    void serve(int categories, int speakers)
    {
        QJsonArray list;
        for (int i = 1; i <= categories; ++i)
            list.append(QJsonObject{{"id", QStringLiteral("c%1").arg(i)}, {"name", QStringLiteral("分类%1").arg(i)}});
        ctx.backend.onJson("GET", kCategories, 200, list);
        QJsonArray all;
        for (int id = 1; id <= speakers; ++id)
            all.append(speakerJson(id));
        onCursorPages(ctx.backend, kSpeakers, all);
    }
    // Null if the page on top is not the picker, so it is asked for after the push.
    ChooseSpeakerPage* page() { return qobject_cast<ChooseSpeakerPage*>(router->topPage()); }
};

// A name longer than its pill ends in an ellipsis instead of being cut on both sides.
TEST(SpeakerCategoryTabs, aLongNameEndsInAnEllipsis)
{
    // There is no PickerFrame here to set things up, so the resources and the theme are installed
    // before the widget is built.
    initAppResources();
    installTheme(AppTheme::lightTheme());
    const QString longName = QStringLiteral("非常非常长的分类名称一直写下去");
    SpeakerCategoryTabs tabs({SpeakerCategory{QStringLiteral("c1"), longName}, SpeakerCategory{QStringLiteral("c2"), QStringLiteral("短")}},
                             QStringLiteral("c1"), {});
    // How much of a name fits depends on the width its pill gets, so the widget has a fixed width
    // and is on screen before the texts are read.
    tabs.resize(390, tabs.sizeHint().height());
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    const QList<QPushButton*> pills = tabs.tabs();
    ASSERT_EQ(pills.size(), 2);
    EXPECT_TRUE(pills.at(0)->text().endsWith(QChar(0x2026))) << pills.at(0)->text().toStdString();
    EXPECT_LE(pills.at(0)->fontMetrics().horizontalAdvance(pills.at(0)->text()), pills.at(0)->width());
    // Shortening affects only the visible text; assistive tools still get the full name.
    EXPECT_EQ(pills.at(0)->accessibleName(), longName);
    EXPECT_EQ(pills.at(1)->text(), QStringLiteral("短"));
}

TEST(ChooseSpeakerPage, opensByRouteShowsTabsAndSkeletonThenRowsAndReturnsTheTappedSpeaker)
{
    PickerFrame f;
    f.serve(12, 25);
    // Placed after serve(), so that it takes over the speakers request while the categories are
    // answered normally. The tabs can then be checked while the skeleton is showing.
    auto held = f.ctx.backend.hold("GET", kSpeakers);
    auto pushed = f.router->push(QStringLiteral("speakerPicker"));
    ChooseSpeakerPage* page = f.page();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_EQ(page->showing(), QStringLiteral("skeleton"));
    // Twelve categories make rows of 5, 5 and 2, and 120 is the height of all three together.
    EXPECT_EQ(page->tabs()->grid()->height(), 120); // three rows of five
    EXPECT_EQ(page->selectedCategoryId(), QStringLiteral("c1"));
    f.serve(12, 25);
    // Two speakers with a null cursor instead of the 25 served: the list is complete after one
    // page, and the footer can say so.
    held->releaseOne(FakeResponse::json(200, QJsonObject{{"data", QJsonArray{speakerJson(1), speakerJson(2)}},
                                                         {"pagination", QJsonObject{{"next_cursor", QJsonValue()}}}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QStringLiteral("list"); }, 5000));
    EXPECT_EQ(page->footer()->showing(), QStringLiteral("noMore"));
    EXPECT_TRUE(page->findChild<DefaultNoMoreIndicator*>()->text() == QStringLiteral("上面是所有的主播啦"));

    auto rows = page->findChildren<SpeakerItemWidget*>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.first()->tagChips().first()->color(), QColor(0xFF, 0x57, 0x22));
    // The second row is tapped, so that the expected id 2 cannot come from simply returning the
    // first speaker.
    QTest::mouseClick(rows.at(1), Qt::LeftButton, {}, QPoint(60, 20));
    const std::any result = runTask(std::move(pushed));
    // The pointer form of any_cast gives null for an empty result or another type instead of
    // throwing.
    const Speaker* chosen = std::any_cast<Speaker>(&result);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, 2);
}

TEST(ChooseSpeakerPage, switchingCategoryOrLeavingStopsTheSampleAndBackReturnsNothing)
{
    PickerFrame f;
    f.serve(2, 3);
    auto pushed = f.router->push(QStringLiteral("speakerPicker"));
    ChooseSpeakerPage* page = f.page();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QStringLiteral("list"); }, 5000));
    // The first match belongs to the first row, hence s1.mp3 in the call expected below.
    auto* play = page->findChild<QAbstractButton*>(QStringLiteral("samplePlayButton"));
    ASSERT_NE(play, nullptr);
    QTest::mouseClick(play, Qt::LeftButton);
    // Joining the calls turns this into a search for part of a text; contains() on the list itself
    // would need a whole entry to match.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.host->calls.join(' ').contains("play https://cdn.example.com/s1.mp3"); },
                                5000));

    // Cleared so that a stop recorded while the sample was starting cannot satisfy the wait below.
    f.host->calls.clear();
    QTest::mouseClick(page->tabs()->tabs().at(1), Qt::LeftButton);
    EXPECT_EQ(page->selectedCategoryId(), QStringLiteral("c2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.host->calls.contains(QStringLiteral("stop")); }, 5000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QStringLiteral("list"); }, 5000));
    // The button is looked up again because the category change has loaded the list anew, and the
    // earlier pointer may belong to a row that is gone.
    QTest::mouseClick(page->findChild<SpeakerItemWidget*>()->findChild<QAbstractButton*>(
                          QStringLiteral("samplePlayButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.host->calls.filter(QRegularExpression(QStringLiteral("^play "))).isEmpty(); },
                                5000));
    f.host->calls.clear();
    f.router->handleBackRequest();
    const std::any result = runTask(std::move(pushed));
    // Going back yields an empty value, which the caller can tell from a chosen speaker.
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.host->calls.contains(QStringLiteral("stop")); }, 5000));
}

TEST(ChooseSpeakerPage, aFailedCategoryRequestOffersARetry)
{
    PickerFrame f;
    f.ctx.backend.onResponse("GET", kCategories, FakeResponse::error(500, QStringLiteral("internal_server_error"),
                                                                     QStringLiteral("服务忙")));
    auto pushed = f.router->push(QStringLiteral("speakerPicker"));
    ChooseSpeakerPage* page = f.page();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QStringLiteral("error"); }, 5000));
    auto* error = page->findChild<DefaultErrorIndicator*>();
    ASSERT_NE(error, nullptr);
    // Installed while the error is showing, so that the retry meets working routes. One category
    // without speakers makes success visible as "noSpeakers".
    f.serve(1, 0);
    auto* retry = error->findChild<QPushButton*>();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("重试"));
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QStringLiteral("noSpeakers"); }, 5000));
    // Closing the page lets the push task end, so that it does not outlast the frame it runs in.
    f.router->handleBackRequest();
    runTask(std::move(pushed));
}

} // namespace
