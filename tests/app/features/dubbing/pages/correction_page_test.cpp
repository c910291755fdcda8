// The correction page opened by its route, driven with real clicks and keys:
// chips in the flowing text, the reading menu and where it goes, the result.

#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "features/dubbing/pages/correction_page.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/theme_installer.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <optional>

using namespace vemora;
using namespace vemora::test;

namespace {

struct Frame {
    FrameFixture f;
    Frame()
    {
        installTheme(AppTheme::lightTheme());
        f.attach();
        f.window().show();
        QApplication::setActiveWindow(&f.window()); // keyboard focus needs an active window
        f.router().go(QStringLiteral("/home"));
    }
    QCoro::Task<std::any> open(std::optional<QString> text)
    {
        RouteArgs args;
        if (text)
            args.extra = *text;
        return f.router().push(QStringLiteral("textCorrection"), args);
    }
    CorrectionPage* page() { return f.top<CorrectionPage>(); }
    QWidget* layer() { return page(); }
    QStringList chipTexts()
    {
        QStringList texts;
        for (PolyphoneChip* chip : page()->chips())
            texts << chip->text();
        return texts;
    }
    QList<ReadingMenu*> openMenus()
    {
        QList<ReadingMenu*> open;
        for (ReadingMenu* menu : page()->findChildren<ReadingMenu*>())
            if (menu->isVisible())
                open << menu;
        return open;
    }
    void choose(int chip, const QString& reading)
    {
        QTest::mouseClick(page()->chips().at(chip), Qt::LeftButton);
        ReadingMenu* menu = page()->menu();
        ASSERT_NE(menu, nullptr);
        for (QAbstractButton* option : menu->options()) {
            if (option->text() == reading) {
                QTest::mouseClick(option, Qt::LeftButton);
                return;
            }
        }
        FAIL() << "no option " << reading.toStdString();
    }
    // The chip's rectangle on the layer the menu opens on.
    QRect onLayer(QWidget* chip) { return QRect(chip->mapTo(layer(), QPoint(0, 0)), chip->size()); }
};

QString resultText(const std::any& result)
{
    const auto* text = std::any_cast<QString>(&result);
    return text ? *text : QStringLiteral("<no text>");
}

struct ScriptCase {
    const char* name;
    std::optional<QString> script;
    QStringList chips;   // the chips' texts as first shown
    int chip;            // the chip to correct, or -1
    QString reading;
    QStringList chipsAfter;
    QString result;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class CorrectionScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(CorrectionScripts, ShowsTheChipsAndFinishesWithTheCorrectedScript)
{
    const ScriptCase& c = GetParam();
    Frame frame;
    auto pushed = frame.open(c.script);
    ASSERT_NE(frame.page(), nullptr);
    EXPECT_EQ(frame.chipTexts(), c.chips);
    for (PolyphoneChip* chip : frame.page()->chips()) {
        EXPECT_EQ(chip->hasMarker(), chip->text().size() > 1) << chip->text().toStdString();
        // Set in the same type as the text it stands in.
        EXPECT_EQ(chip->font(), chip->parentWidget()->font());
    }
    if (c.chip >= 0) {
        frame.choose(c.chip, c.reading);
        EXPECT_EQ(frame.page()->menu(), nullptr);
        EXPECT_EQ(frame.chipTexts(), c.chipsAfter);
        EXPECT_TRUE(frame.page()->chips().at(c.chip)->hasMarker());
    }
    QTest::mouseClick(frame.page()->finishButton(), Qt::LeftButton);
    EXPECT_EQ(resultText(runTask(std::move(pushed))), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CorrectionScripts,
    ::testing::Values(
        ScriptCase{"bareChipGetsItsFirstReading", QStringLiteral("银行"), {QStringLiteral("行")}, 0,
                   QStringLiteral("hang2"), {QStringLiteral("行[=hang2]")}, QStringLiteral("银行[=hang2]")},
        ScriptCase{"markerReplaced", QStringLiteral("银行[=xing2]"), {QStringLiteral("行[=xing2]")}, 0,
                   QStringLiteral("hang2"), {QStringLiteral("行[=hang2]")}, QStringLiteral("银行[=hang2]")},
        ScriptCase{"markerOfAPlainCharacterStaysText", QStringLiteral("你[=ni3]好"), {QStringLiteral("好")}, -1, {}, {},
                   QStringLiteral("你[=ni3]好")},
        ScriptCase{"markerWithoutLetters", QStringLiteral("好[=5]"), {QStringLiteral("好[=5]")}, 0,
                   QStringLiteral("hao4"), {QStringLiteral("好[=hao4]")}, QStringLiteral("好[=hao4]")},
        ScriptCase{"breakMarkerIsPlainText", QStringLiteral("你好[0.3秒]世界"), {QStringLiteral("好")}, -1, {}, {},
                   QStringLiteral("你好[0.3秒]世界")},
        ScriptCase{"secondOfTwoChips", QStringLiteral("还行"), {QStringLiteral("还"), QStringLiteral("行")}, 1,
                   QStringLiteral("xing2"), {QStringLiteral("还"), QStringLiteral("行[=xing2]")},
                   QStringLiteral("还行[=xing2]")},
        ScriptCase{"surroundingWhiteSpaceDropped", QStringLiteral(" \n银行\n第二段 \n"),
                   {QStringLiteral("行")}, -1, {}, {}, QStringLiteral("银行\n第二段")},
        ScriptCase{"noExtraIsTheEmptyText", std::nullopt, {}, -1, {}, {}, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CorrectionPage, BackGivesNoResultAndTakesAnOpenMenuAlong)
{
    Frame frame;
    auto pushed = frame.open(QStringLiteral("银行"));
    frame.choose(0, QStringLiteral("xing2"));
    QTest::mouseClick(frame.page()->chips().at(0), Qt::LeftButton);
    QPointer<ReadingMenu> menu = frame.page()->menu();
    ASSERT_TRUE(menu && menu->isVisible());
    auto* back = frame.page()->findChild<QAbstractButton*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_FALSE(runTask(std::move(pushed)).has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isNull(); }, 5000));
}

struct PlacementCase {
    const char* name;
    QRect chip;
    int layerWidth;
    int readings;
    ReadingMenuPlacement expected;
    int bodyTop = 0;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class MenuPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MenuPlacement, KeepsTheMarginsAndPointsAtTheChip)
{
    const PlacementCase& c = GetParam();
    const ReadingMenuPlacement p = CorrectionPage::placeMenu(c.chip, c.layerWidth, c.readings, c.bodyTop);
    EXPECT_EQ(p.geometry, c.expected.geometry);
    EXPECT_EQ(p.arrowX, c.expected.arrowX);
    EXPECT_EQ(p.pointsUp, c.expected.pointsUp);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuPlacement,
    ::testing::Values(
        // Two readings: 145 wide, centred over the chip, above it.
        PlacementCase{"centredAbove", QRect(100, 300, 18, 24), 390, 2, {QRect(37, 250, 145, 50), 72, false}},
        // Chip top − 50 must exceed 8 for the menu to go above.
        PlacementCase{"justRoomAbove", QRect(100, 59, 18, 24), 390, 2, {QRect(37, 9, 145, 50), 72, false}},
        PlacementCase{"nearTopGoesBelow", QRect(100, 58, 18, 24), 390, 2, {QRect(37, 82, 145, 50), 72, true}},
        // Under a 56 px app bar the room above starts at the body's top.
        PlacementCase{"belowTheAppBarGoesBelow", QRect(100, 100, 18, 24), 390, 2, {QRect(37, 124, 145, 50), 72, true}, 56},
        PlacementCase{"roomUnderTheAppBar", QRect(100, 115, 18, 24), 390, 2, {QRect(37, 65, 145, 50), 72, false}, 56},
        PlacementCase{"leftEdgeKeepsEight", QRect(2, 300, 18, 24), 390, 2, {QRect(8, 250, 145, 50), 3, false}},
        PlacementCase{"rightEdgeKeepsEight", QRect(370, 300, 18, 24), 390, 3, {QRect(164, 250, 218, 50), 215, false}},
        PlacementCase{"sixReadingsFitting", QRect(400, 300, 18, 24), 800, 6, {QRect(191, 250, 437, 50), 218, false}},
        // Wider than the layer allows: the menu shrinks to the space between the margins.
        PlacementCase{"sixReadingsNarrowLayer", QRect(100, 300, 18, 24), 390, 6, {QRect(8, 250, 374, 50), 101, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CorrectionPage, MenuBelowAChipNearTheTopAndAtTheLeftEdgeWithItsArrowOnTheChip)
{
    Frame frame;
    QString script;
    for (int i = 0; i < 40; ++i)
        script += QStringLiteral("行人走在大街上，看着来来往往的车辆。\n");
    auto pushed = frame.open(script);
    CorrectionPage* page = frame.page();
    PolyphoneChip* first = page->chips().first();

    // The first chip starts the text, near the left edge: the menu keeps 8
    // pixels from the edge and its tip still points at the chip's centre. The
    // chip sits in the first line, too close to the app bar for a menu above.
    QTest::mouseClick(first, Qt::LeftButton);
    ReadingMenu* menu = page->menu();
    ASSERT_NE(menu, nullptr);
    const QRect chip = frame.onLayer(first);
    EXPECT_EQ(menu->geometry().left(), 8);
    EXPECT_EQ(menu->geometry().width(), 145);
    EXPECT_EQ(menu->geometry().left() + menu->arrowX(), qRound(chip.left() + chip.width() / 2.0));
    EXPECT_TRUE(menu->pointsUp());
    EXPECT_EQ(menu->geometry().top(), chip.bottom() + 1);
    EXPECT_GE(menu->geometry().top(), page->findChild<QWidget*>(QStringLiteral("correctionBody"))->mapTo(frame.layer(), QPoint(0, 0)).y());
    EXPECT_EQ(menu->options().size(), 2);
    EXPECT_EQ(menu->options().at(0)->text(), QStringLiteral("hang2"));
    EXPECT_EQ(menu->options().at(1)->text(), QStringLiteral("xing2"));

    // Scroll a later chip up until it is partly hidden under the top of the
    // text box, within 58 pixels of the window's top: its menu hangs below.
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("correctionScroll"));
    ASSERT_NE(scroll, nullptr);
    // Scrolling the text the way a drag does closes the open menu: the
    // drag's press never reaches the text.
    PolyphoneChip* later = page->chips().at(20);
    const int viewportTop = scroll->viewport()->mapTo(page, QPoint(0, 0)).y();
    QScroller* scroller = QScroller::scroller(scroll->viewport());
    scroller->scrollTo(QPointF(0, scroll->verticalScrollBar()->value() + frame.onLayer(later).top()
                                      - (viewportTop - later->height() / 2)));
    EXPECT_EQ(page->menu(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroller->state() == QScroller::Inactive; }, 5000));
    const QRect shown = frame.onLayer(later);
    ASSERT_LE(shown.top(), 58);
    ASSERT_GT(shown.bottom(), viewportTop);
    QTest::mouseClick(later, Qt::LeftButton, {}, QPoint(later->width() / 2, later->height() - 2));
    menu = page->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->pointsUp());
    EXPECT_EQ(menu->geometry().top(), shown.bottom() + 1);
    EXPECT_EQ(menu->geometry().left() + menu->arrowX(), qRound(shown.left() + shown.width() / 2.0));

    frame.f.router().pop();
    runTask(std::move(pushed));
}

TEST(CorrectionPage, OneMenuAtATimeAndAPressOutsideItClosesIt)
{
    Frame frame;
    auto pushed = frame.open(QStringLiteral("还行，好的，都长大了"));
    CorrectionPage* page = frame.page();
    ASSERT_EQ(frame.chipTexts(),
              (QStringList{"还", "行", "好", "的", "都", "长", "大", "了"}));
    QTest::mouseClick(page->chips().at(0), Qt::LeftButton);
    ASSERT_EQ(frame.openMenus().size(), 1);

    // Pressing another chip closes the first menu and opens its own in the same gesture.
    PolyphoneChip* chang = page->chips().at(5);
    QTest::mouseClick(chang, Qt::LeftButton);
    ASSERT_EQ(frame.openMenus().size(), 1);
    ReadingMenu* menu = page->menu();
    const QRect chip = frame.onLayer(chang);
    EXPECT_EQ(menu->geometry().left() + menu->arrowX(), qRound(chip.left() + chip.width() / 2.0));
    EXPECT_EQ(menu->options().first()->text(), QStringLiteral("chang2"));

    // A press on the menu itself (its triangle row) leaves it open.
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(2, menu->height() - 2));
    EXPECT_EQ(frame.openMenus().size(), 1);

    // An empty spot of the text box closes it; nothing else happens.
    auto* box = page->findChild<QWidget*>(QStringLiteral("correctionText"));
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() - 4));
    EXPECT_TRUE(frame.openMenus().isEmpty());
    EXPECT_EQ(page->menu(), nullptr);

    // So does the wheel over the text.
    QTest::mouseClick(chang, Qt::LeftButton);
    ASSERT_NE(page->menu(), nullptr);
    QWheelEvent wheel(QPointF(10, 10), box->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
    EXPECT_EQ(page->menu(), nullptr);

    QTest::mouseClick(page->finishButton(), Qt::LeftButton);
    EXPECT_EQ(resultText(runTask(std::move(pushed))), QStringLiteral("还行，好的，都长大了"));
}

TEST(CorrectionPage, KeyboardOpensTheMenuChoosesAndFinishes)
{
    Frame frame;
    auto pushed = frame.open(QStringLiteral("重新开始"));
    CorrectionPage* page = frame.page();
    PolyphoneChip* chip = page->chips().first();
    chip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chip, Qt::Key_Space);
    ReadingMenu* menu = page->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), menu->options().at(0));
    EXPECT_EQ(menu->options().at(0)->accessibleName(), QStringLiteral("chong2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), menu->options().at(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(page->menu(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), chip);
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("重[=zhong4]"));
    QTest::keyClick(page->finishButton(), Qt::Key_Space);
    EXPECT_EQ(resultText(runTask(std::move(pushed))), QStringLiteral("重[=zhong4]新开始"));
}

} // namespace
