// Details of the shared widgets' look that a user notices at once.

#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/app_scroll_behavior.h"
#include "shared/widgets/card_action_button.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/theme_installer.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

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

// A click gives focus without a frame; moving the focus with the keyboard shows
// a clear one.
TEST(FocusFrame, OnlyForKeyboardFocus)
{
    installTheme(AppTheme::lightTheme());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("取消"));
    auto* second = new QPushButton(QStringLiteral("确定"));
    for (QPushButton* b : {first, second}) {
        b->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(b);
    }
    window.resize(200, 120);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto framed = [](QPushButton* b) {
        const QImage shot = b->grab().toImage();
        const QColor ink = AppTheme::current().colors.onSurface;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (contrastRatio(QColor::fromRgb(shot.pixel(x, y)), ink) < 1.5)
                    return true;
        return false;
    };
    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(framed(first));
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(framed(second));
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_FALSE(framed(first));
}

// The bars' back arrow (styled without a frame of its own) gets the same
// keyboard-only ring, white on the brand-coloured bar.
TEST(FocusFrame, TheBackArrowShowsTheRingForKeyboardFocusOnly)
{
    installTheme(AppTheme::lightTheme());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new AppBar(QStringLiteral("我的作品"), [] {});
    auto* next = new QPushButton(QStringLiteral("确定"));
    next->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(bar);
    layout->addWidget(next);
    window.resize(390, 140);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* back = bar->findChild<QToolButton*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    auto ringed = [&] {
        // On the bar, whose brand colour shows through around the arrow.
        const QColor c = bar->grab(back->geometry()).toImage().pixelColor(2, back->height() / 2);
        return c.red() > 230 && c.green() > 230 && c.blue() > 230;
    };
    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_TRUE(back->hasFocus());
    EXPECT_FALSE(ringed());
    next->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(next, Qt::Key_Tab); // round to the first stop, the arrow
    ASSERT_TRUE(back->hasFocus());
    EXPECT_TRUE(ringed());
}

// Widgets that paint their own ring (cards, tabs, chips) show it only when the
// keyboard brought the focus, as the style's frame does.
TEST(FocusFrame, SelfPaintedRingsFollowTheKeyboardOnly)
{
    installTheme(AppTheme::lightTheme());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QPushButton(QStringLiteral("确定"));
    other->setFocusPolicy(Qt::StrongFocus);
    auto* card = new CardActionButton(QStringLiteral("下载"), QStringLiteral(":/assets/svgs/ic_template_download.svg"), QSize(48, 48), 4);
    layout->addWidget(other);
    layout->addWidget(card);
    window.resize(200, 140);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage plain = card->grab().toImage();

    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(card->hasFocus());
    EXPECT_EQ(card->grab().toImage(), plain);

    QTest::mouseClick(other, Qt::LeftButton);
    QTest::keyClick(other, Qt::Key_Tab);
    ASSERT_TRUE(card->hasFocus());
    EXPECT_NE(card->grab().toImage(), plain);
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
