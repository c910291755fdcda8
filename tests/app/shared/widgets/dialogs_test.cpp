#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "shared/core/router/app_router.h"
#include "shared/services/app_preferences.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/download_hint_dialog.h"
#include "shared/widgets/input_dialog.h"
#include "shared/widgets/loading_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/toast.h"

#include <QAbstractAnimation>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QScopeGuard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vemora;
using vemora::test::FrameFixture;

namespace {

struct DialogFixture {
    FrameFixture f;
    DialogFixture()
    {
        f.attach();
        f.router().go(QStringLiteral("/home"));
        auto settings = f.router().push(QStringLiteral("settings"));
    }
    QWidget* page() { return f.router().topPage(); }
    OverlayDialog* dialog() { return OverlayDialog::topmost(page()); }
    void click(const char* name)
    {
        QWidget* w = dialog()->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        QTest::mouseClick(w, Qt::LeftButton);
    }
};

struct ConfirmCase {
    const char* label;
    std::optional<QString> secondary;
    const char* button;
    std::optional<bool> expected;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.label; }

class ConfirmDialogTest : public ::testing::TestWithParam<ConfirmCase> {};

} // namespace

TEST_P(ConfirmDialogTest, GivesTheButtonsResult)
{
    const ConfirmCase& c = GetParam();
    DialogFixture d;
    auto task = ConfirmDialog::show(d.page(), QStringLiteral("第一行\n第二行"), QStringLiteral("确定"),
                                    QStringLiteral("提示"), c.secondary);
    ASSERT_NE(d.dialog(), nullptr);
    EXPECT_EQ(d.dialog()->findChild<QPushButton*>(QStringLiteral("secondaryButton")) != nullptr, c.secondary.has_value());
    d.click(c.button);
    EXPECT_EQ(test::runTask(std::move(task)), c.expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.dialog() == nullptr; }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Buttons, ConfirmDialogTest,
                         ::testing::Values(ConfirmCase{"single_confirm", std::nullopt, "confirmButton", true},
                                           ConfirmCase{"single_close", std::nullopt, "closeButton", std::nullopt},
                                           ConfirmCase{"pair_secondary", QStringLiteral("取消"), "secondaryButton", false},
                                           ConfirmCase{"pair_confirm", QStringLiteral("取消"), "confirmButton", true},
                                           ConfirmCase{"pair_close", QStringLiteral("取消"), "closeButton", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BlurDialog, TapOnTheDimmedAreaAndBackKeepItOpen)
{
    DialogFixture d;
    auto task = ConfirmDialog::show(d.page(), QStringLiteral("m"), QStringLiteral("好"));
    OverlayDialog* dialog = d.dialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(d.dialog(), dialog);
    EXPECT_FALSE(dialog->isFinished());
    d.click("confirmButton");
    EXPECT_EQ(test::runTask(std::move(task)), true);
}

// A dialog opened while the previous one still fades out after its answer
// (the title, then the download warning, then the export's progress) does
// not keep a picture of it behind its own veil.
TEST(BlurDialog, ADialogFadingOutIsNotPicturedUnderTheNextOne)
{
    DialogFixture d;
    AppRouter::setAnimationsEnabled(true);
    auto restore = qScopeGuard([] { AppRouter::setAnimationsEnabled(false); });
    const QImage page = d.page()->grab().toImage();
    auto first = ConfirmDialog::show(d.page(), QStringLiteral("第一个"), QStringLiteral("好"));
    QPointer<OverlayDialog> fading = d.dialog();
    ASSERT_NE(fading, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fading->content()->graphicsEffect() == nullptr; }, 10000));
    d.click("confirmButton");
    ASSERT_TRUE(fading && fading->isVisible() && fading->isFinished());

    auto second = ConfirmDialog::show(d.page(), QStringLiteral("第二个"), QStringLiteral("好"));
    OverlayDialog* next = d.dialog();
    ASSERT_NE(next, fading.data());
    // Just opened, its card and veil are still transparent: what shows is its
    // picture of the page, which must be the page alone.
    const QImage shown = next->grab().toImage().convertToFormat(page.format());
    const QPoint centre = page.rect().center();
    EXPECT_EQ(QColor(shown.pixel(centre)), QColor(page.pixel(centre)));
    EXPECT_EQ(QColor(shown.pixel(centre + QPoint(0, 40))), QColor(page.pixel(centre + QPoint(0, 40))));
    d.click("confirmButton");
    EXPECT_EQ(test::runTask(std::move(first)), true);
    EXPECT_EQ(test::runTask(std::move(second)), true);
}

TEST(InputDialog, TitleFieldFilters)
{
    struct Case {
        const char* before;
        const char* after;
        const char* expected;
    };
    for (const Case& c : {Case{"ab", "ab-", "ab"}, Case{"abc", "abc 1", "abc1"}, Case{"", "配音abc123", "配音abc123"},
                          Case{"0123456789", "0123456789x", "0123456789"}, Case{"abcdefghijkl", "abcdefghijk", "abcdefghij"},
                          Case{"", "a😀b", "ab"}}) {
        EXPECT_EQ(WorkTitleField::filterEdit(QString::fromUtf8(c.before), QString::fromUtf8(c.after)),
                  QString::fromUtf8(c.expected))
            << c.after;
    }
}

TEST(InputDialog, TypedCharactersAndTheInitialText)
{
    DialogFixture d;
    auto typed = InputDialog::show(d.page(), QString());
    auto* field = d.dialog()->findChild<QLineEdit*>(QStringLiteral("titleField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("作品标题"));
    field->setFocus();
    for (const char* key : {"a", "b", "-", "c", " ", "1"})
        QTest::keyClicks(field, QString::fromLatin1(key));
    EXPECT_EQ(field->text(), QStringLiteral("abc1"));
    d.click("confirmButton");
    EXPECT_EQ(test::runTask(std::move(typed)), QStringLiteral("abc1"));

    // Twelve allowed characters given: all kept until the user edits.
    auto initial = InputDialog::show(d.page(), QStringLiteral("abcdefghijkl"));
    field = d.dialog()->findChild<QLineEdit*>(QStringLiteral("titleField"));
    EXPECT_EQ(field->text(), QStringLiteral("abcdefghijkl"));
    d.click("confirmButton");
    EXPECT_EQ(test::runTask(std::move(initial)), QStringLiteral("abcdefghijkl"));

    // An empty or blank title does nothing; "取消" gives nothing.
    auto blank = InputDialog::show(d.page(), QStringLiteral("   "));
    d.click("confirmButton");
    QCoreApplication::processEvents();
    ASSERT_NE(d.dialog(), nullptr);
    EXPECT_FALSE(d.dialog()->isFinished());
    d.click("secondaryButton");
    EXPECT_EQ(test::runTask(std::move(blank)), std::nullopt);
}

TEST(DownloadHintDialog, TickIsStoredOnlyWithConfirm)
{
    DialogFixture d;
    // Ticked, then "先去试听": false, nothing stored.
    auto later = DownloadHintDialog::show(d.page(), d.f.container().read(appPreferencesProvider));
    d.dialog()->findChild<QCheckBox*>(QStringLiteral("dontShowAgain"))->setChecked(true);
    d.click("secondaryButton");
    EXPECT_FALSE(test::runTask(std::move(later)));
    EXPECT_FALSE(d.f.container().read(appPreferencesProvider)->downloadHintDismissed());

    // The close icon: false.
    auto closed = DownloadHintDialog::show(d.page(), d.f.container().read(appPreferencesProvider));
    d.click("closeButton");
    EXPECT_FALSE(test::runTask(std::move(closed)));

    // Ticked and confirmed: true and stored; the next call shows nothing.
    auto confirmed = DownloadHintDialog::show(d.page(), d.f.container().read(appPreferencesProvider));
    d.dialog()->findChild<QCheckBox*>(QStringLiteral("dontShowAgain"))->setChecked(true);
    d.click("confirmButton");
    EXPECT_TRUE(test::runTask(std::move(confirmed)));
    EXPECT_EQ(d.f.preferences().getBool(QStringLiteral("DOWNLOAD_HINT_DISMISSED")), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.dialog() == nullptr; }, 10000));
    auto again = DownloadHintDialog::show(d.page(), d.f.container().read(appPreferencesProvider));
    EXPECT_EQ(d.dialog(), nullptr);
    EXPECT_TRUE(test::runTask(std::move(again)));
}

TEST(LoadingDialog, BackDoesNotCloseItTheRoutersPopDoes)
{
    DialogFixture d;
    LoadingDialog::show(d.page());
    ASSERT_NE(d.dialog(), nullptr);
    EXPECT_EQ(d.dialog()->findChild<QLabel*>(QStringLiteral("loadingMessage"))->text(), QStringLiteral("加载中..."));
    d.f.router().handleBackRequest();
    EXPECT_NE(d.dialog(), nullptr);
    EXPECT_EQ(d.f.router().depth(), 2);
    d.f.router().pop();
    EXPECT_EQ(d.dialog(), nullptr);
    EXPECT_EQ(d.f.router().depth(), 2); // the page under it stays
}

// Work that ends after another dialog opened over the spinner closes the
// spinner, not the dialog on top.
TEST(LoadingDialog, TheCallerClosesItsOwnSpinner)
{
    DialogFixture d;
    QPointer<OverlayDialog> spinner = LoadingDialog::show(d.page());
    ASSERT_NE(spinner, nullptr);
    auto asked = ConfirmDialog::show(d.page(), QStringLiteral("m"), QStringLiteral("ok"));
    OverlayDialog* question = d.dialog();
    ASSERT_NE(question, spinner.data());
    spinner->finish({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return spinner.isNull(); }, 10000));
    EXPECT_EQ(d.dialog(), question);
    d.click("confirmButton");
    EXPECT_EQ(test::runTask(std::move(asked)), std::optional<bool>(true));
}

TEST(Toast, ShowsCentredAndFades)
{
    DialogFixture d;
    auto* host = ToastHost::instance();
    ASSERT_NE(host, nullptr);
    d.f.container().read(toastServiceProvider)->show(QStringLiteral("已复制"), std::chrono::milliseconds(50));
    EXPECT_EQ(host->currentMessage(), QStringLiteral("已复制"));
    auto* label = host->findChild<QLabel*>(QStringLiteral("toastLabel"));
    EXPECT_NEAR(label->geometry().center().x(), host->width() / 2, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host->isShowing(); }, 10000));
}

// A toast shown while the one before fades out stays for its own time.
TEST(Toast, ANewToastStopsTheFadeOfThePreviousOne)
{
    DialogFixture d;
    AppRouter::setAnimationsEnabled(true);
    auto restore = qScopeGuard([] { AppRouter::setAnimationsEnabled(false); });
    auto* host = ToastHost::instance();
    auto toasts = d.f.container().read(toastServiceProvider);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(host->label()->graphicsEffect());
    ASSERT_NE(effect, nullptr);

    toasts->show(QStringLiteral("第一条"), std::chrono::milliseconds(10));
    // Fading out: still visible, no longer counted as showing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->isVisible() && !host->isShowing(); }, 5000));
    toasts->show(QStringLiteral("第二条"), std::chrono::seconds(30));
    // Every fade has ended (each deletes itself when it stops): the old one,
    // had it run on, would have ended before the new one and hidden the toast.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return host->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly).isEmpty(); }, 5000));
    EXPECT_TRUE(host->isVisible());
    EXPECT_EQ(host->currentMessage(), QStringLiteral("第二条"));
    // It runs for its own time, not for what was left of the first one's.
    bool ownTime = false;
    for (QTimer* timer : host->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        ownTime = ownTime || (timer->isActive() && timer->remainingTime() > 10000);
    EXPECT_TRUE(ownTime);
    EXPECT_TRUE(QTest::qWaitFor([&] { return effect->opacity() == 1.0; }, 5000));
}

// Two toasts at once: the second waits until the first has been on screen
// for the reading time (not for the whole of its own long time), then stays
// for its own time; the same words again are not queued twice.
TEST(Toast, AToastThatComesWhileAnotherIsReadWaitsItsTurn)
{
    DialogFixture d;
    auto* host = ToastHost::instance();
    auto toasts = d.f.container().read(toastServiceProvider);
    QElapsedTimer clock;
    QList<std::pair<QString, qint64>> shown;
    QObject::connect(host, &ToastHost::toastShown, host, [&](const QString& text) {
        shown.append({text, clock.elapsed()});
    });
    clock.start();

    toasts->show(QStringLiteral("保存失败"), std::chrono::seconds(30));
    toasts->show(QStringLiteral("网络中断"));
    toasts->show(QStringLiteral("网络中断"));
    EXPECT_EQ(host->currentMessage(), QStringLiteral("保存失败"));
    EXPECT_EQ(host->waitingMessages(), QStringList{QStringLiteral("网络中断")});

    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 2; }, 10000));
    EXPECT_EQ(shown[0].first, QStringLiteral("保存失败"));
    EXPECT_EQ(shown[1].first, QStringLiteral("网络中断"));
    EXPECT_GE(shown[1].second - shown[0].second, ToastHost::readingTime.count());
    EXPECT_EQ(host->currentMessage(), QStringLiteral("网络中断"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->isShowing(); }, 10000));
    EXPECT_GE(clock.elapsed() - shown[1].second, ToastService::defaultDuration.count());
    EXPECT_EQ(shown.size(), 2);
}

// The same words as the toast on screen start its time again; beyond a few
// waiting toasts the oldest waiting one is dropped, so a burst never keeps
// the screen for long.
TEST(Toast, RepeatsAndBurstsStayBounded)
{
    DialogFixture d;
    auto* host = ToastHost::instance();
    auto toasts = d.f.container().read(toastServiceProvider);
    QStringList shown;
    QObject::connect(host, &ToastHost::toastShown, host, [&](const QString& text) { shown.append(text); });

    toasts->show(QStringLiteral("一"), std::chrono::seconds(30));
    toasts->show(QStringLiteral("一"), std::chrono::seconds(30));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("一"), QStringLiteral("一")}));
    EXPECT_TRUE(host->waitingMessages().isEmpty());
    for (const char* text : {"二", "三", "四", "五"})
        toasts->show(QString::fromUtf8(text));
    EXPECT_EQ(host->currentMessage(), QStringLiteral("一"));
    QStringList kept;
    for (const char* text : {"三", "四", "五"})
        kept.append(QString::fromUtf8(text));
    EXPECT_EQ(host->waitingMessages(), kept);
    EXPECT_EQ(ToastHost::maxWaiting, kept.size());
}

// The toast is as wide as its text, up to most of the window, and wraps only beyond that.
TEST(Toast, WidthFollowsTheText)
{
    DialogFixture d;
    auto* host = ToastHost::instance();
    auto toasts = d.f.container().read(toastServiceProvider);
    QLabel* label = host->label();
    // Each toast short, and measured once it is on screen (a toast waits
    // while the one before is being read).
    QStringList shown;
    QObject::connect(host, &ToastHost::toastShown, host, [&](const QString& text) { shown.append(text); });
    auto showAndWait = [&](const QString& text) {
        toasts->show(text, std::chrono::milliseconds(10));
        return QTest::qWaitFor([&] { return shown.contains(text); }, 10000);
    };

    ASSERT_TRUE(showAndWait(QStringLiteral("好")));
    const int oneLine = label->height();
    const int narrow = label->width();

    const QString prompt = QStringLiteral("再次返回退出Vemora");
    ASSERT_TRUE(showAndWait(prompt));
    EXPECT_EQ(label->height(), oneLine);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(prompt));
    EXPECT_GT(label->width(), narrow);

    ASSERT_TRUE(showAndWait(QString(60, QChar(0x957F))));
    EXPECT_GT(label->height(), oneLine);
    EXPECT_LE(label->width(), host->width());
    EXPECT_GT(label->width(), host->width() / 2);
    EXPECT_NEAR(label->geometry().center().x(), host->width() / 2, 2);
}
