// Details of the shared widgets' look that a user notices at once.

#include "contrast.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "features/dubbing/widgets/text_input_area.h"
#include "shared/theme/app_theme.h"
#include "utils/text_editing_controller.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/app_scroll_behavior.h"
#include "shared/widgets/card_action_button.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/focus_style.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/theme_installer.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vemora;

TEST(AppBar, TheTitleIsCentredWithAndWithoutABackButton)
{
    for (const bool withBack : {true, false}) {
        AppBar bar(QStringLiteral("配音作品"), withBack ? std::function<void()>([] {}) : std::function<void()>());
        bar.resize(390, 48);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        auto* title = bar.findChild<QLabel*>(QStringLiteral("appBarTitle"));
        const QRect r = title->geometry();
        EXPECT_NEAR(r.center().x(), bar.rect().center().x(), 1) << "with back: " << withBack;
    }
}

// Escape does what the system back does, wherever the keyboard focus is: it
// closes the dialog on top (a page's or the window's) before it leaves a page.
TEST(EscapeKey, ClosesTheDialogOnTopThenLeavesThePage)
{
    test::FrameFixture f;
    f.attach();
    f.window().resize(390, 760);
    f.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window()));
    f.router().go(QStringLiteral("/home"));
    auto page = f.router().push(QStringLiteral("orderRecord"));
    QCoreApplication::processEvents();
    QWidget* top = f.router().topPage();
    const int depth = f.router().depth();
    auto escape = [&](QWidget* within) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && within->isAncestorOf(focus) ? focus : within, Qt::Key_Escape);
        QCoreApplication::processEvents();
    };

    struct Case {
        const char* name;
        QWidget* anchor; // where the dialog is opened from
        QWidget* keys;   // where the key press starts
    };
    for (const Case& c : {Case{"page's dialog, focus in it", top, nullptr}, Case{"page's dialog, nothing focused", top, &f.window()},
                          Case{"window's dialog, focus in it", &f.window(), nullptr}}) {
        auto answer = ConfirmDialog::show(c.anchor, QStringLiteral("确定要删除这个作品吗？"), QStringLiteral("删除"),
                                          QStringLiteral("提示"), QStringLiteral("取消"));
        QCoreApplication::processEvents();
        OverlayDialog* dialog = OverlayDialog::topmost(nullptr);
        ASSERT_NE(dialog, nullptr) << c.name;
        if (c.keys) {
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
            QTest::keyClick(c.keys, Qt::Key_Escape);
            QCoreApplication::processEvents();
        } else {
            dialog->findChild<QPushButton*>()->setFocus();
            escape(dialog);
        }
        EXPECT_EQ(test::runTask(std::move(answer)), std::nullopt) << c.name;
        EXPECT_EQ(f.router().depth(), depth) << c.name << ": the page stays";
    }
    // No dialog left: Escape leaves the page.
    QTest::keyClick(&f.window(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.router().depth() == depth - 1; }, 2000));
}

// One ring for the keyboard focus, on every kind of control: a styled push
// button, the bars' back arrow on the brand red, a painted card and a round
// check mark; a click shows none. A text field shows its focus by its own
// border instead.
TEST(FocusFrame, OneRingForKeyboardFocusOnEveryKindOfControlInBothThemes)
{
    for (const bool dark : {false, true}) {
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new AppBar(QStringLiteral("我的作品"), [] {});
        auto* filled = new QPushButton(QStringLiteral("确定"));
        auto* outlined = new QPushButton(QStringLiteral("取消"));
        outlined->setProperty("buttonStyle", QStringLiteral("outlined"));
        auto* card = new CardActionButton(QStringLiteral("下载"),
                                          QStringLiteral(":/assets/svgs/ic_template_download.svg"), QSize(48, 48), 4);
        auto* field = new QLineEdit;
        for (QWidget* w : std::initializer_list<QWidget*>{filled, outlined, card, field}) {
            w->setFocusPolicy(Qt::StrongFocus);
        }
        layout->addWidget(bar);
        layout->addWidget(filled);
        layout->addWidget(outlined);
        layout->addWidget(card);
        layout->addWidget(field);
        window.resize(300, 320);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        auto* back = bar->findChild<QToolButton*>(QStringLiteral("backButton"));
        ASSERT_NE(back, nullptr);
        const char* theme = dark ? "dark" : "light";

        QTest::mouseClick(filled, Qt::LeftButton);
        ASSERT_TRUE(filled->hasFocus());
        EXPECT_EQ(FocusStyle::ringedWidget(), nullptr) << theme << ": a click shows no ring";
        QTest::keyClick(filled, Qt::Key_Tab);
        ASSERT_TRUE(outlined->hasFocus());
        EXPECT_EQ(FocusStyle::ringedWidget(), outlined) << theme;
        QTest::mouseClick(card, Qt::LeftButton);
        EXPECT_EQ(FocusStyle::ringedWidget(), nullptr) << theme;

        for (QWidget* control : std::initializer_list<QWidget*>{back, filled, outlined, card}) {
            const test::FocusRingMeasure ring = test::measureFocusRing(control);
            EXPECT_TRUE(ring.visible()) << theme << " " << control->metaObject()->className() << " "
                                        << ring.strongPixels << " strong pixels for a perimeter of " << ring.perimeter;
        }
        // The field's own border: twice as thick and in the primary colour while focused.
        EXPECT_EQ(FocusStyle::ringTarget(field), nullptr);
        const test::FocusRingMeasure border = test::measureFocusRing(field);
        EXPECT_GE(border.strongPixels, border.perimeter / 2) << theme;
    }
    installTheme(AppTheme::lightTheme());
}

// Tab between the links of one text keeps the focus on the text: the ring
// still shows around it, also when the text had the focus by a click.
TEST(FocusFrame, TabBetweenTheLinksOfATextShowsTheRing)
{
    installTheme(AppTheme::lightTheme());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* text = new QLabel(QStringLiteral("请阅读<a href=\"a\">《用户协议》</a>与<a href=\"b\">《隐私政策》</a>"));
    text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    layout->addWidget(text);
    window.resize(300, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(2, 2));
    text->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(text->hasFocus());
    EXPECT_EQ(FocusStyle::ringedWidget(), nullptr);
    QTest::keyClick(text, Qt::Key_Tab);
    ASSERT_TRUE(text->hasFocus()); // on the first link
    EXPECT_TRUE(QTest::qWaitFor([&] { return FocusStyle::ringedWidget() == text; }, 2000));
}

// The script field is bare (no border or underline), focused or not, in both
// themes; other multi-line fields keep their outline.
TEST(ScriptField, HasNoBorderWhileOtherFieldsKeepTheirs)
{
    // The share of the outermost two pixel rings of `w` that differ from its commonest colour.
    auto edged = [](QWidget* w) {
        const QImage shot = w->grab().toImage();
        QHash<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ++counts[shot.pixel(x, y)];
        const QRgb common = std::max_element(counts.cbegin(), counts.cend()).key();
        int ring = 0, differing = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                if (x > 1 && y > 1 && x < shot.width() - 2 && y < shot.height() - 2)
                    continue;
                ++ring;
                differing += shot.pixel(x, y) != common;
            }
        return double(differing) / ring;
    };
    for (const bool dark : {false, true}) {
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        TextEditingController controller;
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* area = new TextInputArea(&controller);
        auto* other = new QPlainTextEdit;
        layout->addWidget(area, 1);
        layout->addWidget(other);
        window.resize(360, 480);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QPlainTextEdit* script = area->editor();
        const char* theme = dark ? "dark" : "light";
        EXPECT_LT(edged(script), 0.05) << theme;
        script->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        EXPECT_LT(edged(script), 0.05) << theme << ", focused";
        EXPECT_GT(edged(other), 0.3) << theme;
        // Without a border of its own, the field shows the keyboard focus by
        // the ring: reached by Tab it has one, clicked it has none.
        other->setTabChangesFocus(true);
        other->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 8 && !script->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(script->hasFocus()) << theme;
        EXPECT_EQ(FocusStyle::ringedWidget(), script) << theme;
        const test::FocusRingMeasure ring = test::measureFocusRing(script);
        EXPECT_TRUE(ring.visible()) << theme << ": " << ring.strongPixels << " strong pixels for a perimeter of "
                                    << ring.perimeter;
        QTest::mouseClick(other, Qt::LeftButton);
        QTest::mouseClick(script->viewport(), Qt::LeftButton);
        ASSERT_TRUE(script->hasFocus()) << theme;
        EXPECT_EQ(FocusStyle::ringedWidget(), nullptr) << theme << ": a click shows no ring";
    }
    installTheme(AppTheme::lightTheme());
}

// A row that only scrolls sideways follows the mouse wheel, plain and with shift.
TEST(SidewaysRow, TakesTheWheel)
{
    AppScrollBehavior::install();
    QScrollArea row;
    row.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setFixedSize(1200, 40);
    row.setWidget(content);
    row.resize(300, 44);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    ASSERT_GT(row.horizontalScrollBar()->maximum(), 0);
    for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        row.horizontalScrollBar()->setValue(0);
        const QPointF at(100, 20);
        QWheelEvent down(at, row.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, modifiers,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(row.viewport(), &down); // where a tab's unused wheel ends up
        EXPECT_GT(row.horizontalScrollBar()->value(), 0) << int(modifiers);
    }
}
