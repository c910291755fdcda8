#include "accessibility_walk.h"
#include "api_traffic.h"
#include "works_frame.h"

#include "fake_backend/dubbing_routes.h"

#include "features/device/pages/device_send_page.h"
#include "features/dubbing/models/dubbing_edit_entry.h"
#include "features/dubbing/widgets/music_search_box.h"
#include "features/profile/pages/my_drafts_page.h"
#include "features/profile/pages/my_works_page.h"
#include "features/profile/providers/works_provider.h"
#include "features/template/widgets/template_list_item.h"
#include "utils/string_utils.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/toast.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QFile>
#include <QJsonArray>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include "shared/theme/app_theme.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vemora;
using namespace vemora::test;

namespace {

// The open dialog over the window, or null.
OverlayDialog* dialog(WorksFrame&) { return OverlayDialog::topmost(nullptr); }

QString dialogMessage(WorksFrame& f)
{
    auto* d = dialog(f);
    auto* label = d ? d->findChild<QLabel*>(QStringLiteral("dialogMessage")) : nullptr;
    return label ? label->text() : QString();
}

// The long-press timer a press on `card` has started, or null.
QTimer* runningLongPress(QWidget* card)
{
    for (QTimer* timer : card->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (timer->isActive() && timer->isSingleShot() && timer->interval() == WorkItem::kLongPressMs)
            return timer;
    return nullptr;
}

// Holds the press on `card` until its long-press timer has gone off.
void longPress(QWidget* card)
{
    const QPoint at(card->width() - 20, card->height() - 12);
    QTest::mousePress(card, Qt::LeftButton, {}, at);
    QTimer* pressTimer = runningLongPress(card);
    ASSERT_NE(pressTimer, nullptr) << "the press started no long-press timer";
    QSignalSpy fired(pressTimer, &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    QTest::mouseRelease(card, Qt::LeftButton, {}, at);
}

// A mouse on `target`, the widget that took the press: the moves and the
// release go to it as well, and on up to its parents while it leaves them.
class Mouse {
public:
    explicit Mouse(QWidget* target) : m_target(target) {}
    void press(QPoint at)
    {
        m_at = at;
        send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    }
    // Moves down by `dy` (up when negative) in steps of 10 pixels.
    void moveBy(int dy)
    {
        for (int done = 0; done != dy;) {
            const int step = std::clamp(dy - done, -10, 10);
            done += step;
            m_at.ry() += step;
            send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
    }
    void letGo() { send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton); }

private:
    void send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        m_time += 30;
        QMouseEvent event(type, QPointF(m_at), m_target->mapToGlobal(QPointF(m_at)), button, buttons, Qt::NoModifier);
        event.setTimestamp(m_time);
        QApplication::sendEvent(m_target, &event);
    }
    QWidget* m_target;
    QPoint m_at;
    ulong m_time = 50000;
};

MyWorksPage* openMyWorks(WorksFrame& f, const QVariantMap& extra = {})
{
    RouteArgs args;
    if (!extra.isEmpty())
        args.extra = extra;
    f.router().push(QStringLiteral("myWorks"), args);
    auto* page = f.waitTop<MyWorksPage>();
    if (page)
        (void)QTest::qWaitFor([&] { return page->showing() != QLatin1String("loading"); }, 30000);
    return page;
}

MyWorksPage* worksTab(WorksFrame& f)
{
    f.router().go(QStringLiteral("/works"));
    return f.window()->findChild<MyWorksPage*>();
}

} // namespace

TEST(MyWorks, SignedOutShowsThePromptAndSigningInLoads)
{
    WorksFrame f;
    f.serve({f.work("w1", "Alpha")});
    ApiTraffic traffic(f.container());
    auto* tab = worksTab(f);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(traffic.settle()); // whatever the tab asked for has been answered
    EXPECT_EQ(tab->showing(), "signedOut");
    auto* message = tab->findChild<QLabel*>(QStringLiteral("authMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "登录后可查看配音作品");
    EXPECT_FALSE(tab->searchBox()->isVisibleTo(tab));
    EXPECT_EQ(f.listRequests(), 0);

    f.signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->showing() == QLatin1String("list"); }, 5000));
    ASSERT_EQ(tab->items().size(), 1);
    EXPECT_EQ(tab->items().first()->work().id, "w1");

    // Signing out empties the list and the search; the next account sees only its own.
    QTest::keyClicks(tab->searchBox()->field(), "Al");
    f.signOut();
    EXPECT_EQ(tab->showing(), "signedOut");
    EXPECT_TRUE(tab->searchBox()->text().isEmpty());
    EXPECT_TRUE(tab->pageKeyword().isEmpty());
    f.serve({f.work("w9", "Other")});
    f.signIn(QStringLiteral("13900000000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->items().size() == 1 && tab->items().first()->work().id == "w9"; }, 5000));
}

TEST(MyWorks, EmptySearchAndErrorViews)
{
    WorksFrame f;
    f.signIn();
    f.serve({});
    auto* page = openMyWorks(f);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->showing(), "empty");
    EXPECT_TRUE(f.button(page, "点击去制作"));

    f.serve({f.work("w1", "Alpha"), f.work("w2", "Beta")});
    ASSERT_TRUE(f.click(page, "点击去制作"));
    ASSERT_EQ(f.router().currentRouteName(), "dubbing");
    f.router().pop();
    page->paginator()->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 2; }, 5000));

    // A keyword matching nothing: "暂无搜索结果" once the debounced search answers.
    QTest::keyClicks(page->searchBox()->field(), "zzz");
    EXPECT_EQ(page->pageKeyword(), "zzz");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("noResults"); }, 5000));
    EXPECT_EQ(f.container().read(worksProvider)->keyword(), "zzz");
    // The close icon reloads the whole list at once.
    ASSERT_TRUE(f.click(page, "清除搜索"));
    EXPECT_TRUE(page->pageKeyword().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 2; }, 5000));

    // A failed first page shows its message and "重试"; a failed refresh a toast.
    f.ctx.backend.onResponse("GET", "/api/v1/dubbing-works", FakeResponse::error(500, "internal_server_error", "服务器繁忙"));
    page->paginator()->refresh();
    EXPECT_TRUE(f.toasted("刷新失败"));
    EXPECT_EQ(page->showing(), "list");
    QTest::keyClicks(page->searchBox()->field(), "a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("error"); }, 5000));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("errorMessage"))->text() == "服务器繁忙");
    f.serve({f.work("w1", "Alpha")});
    ASSERT_TRUE(f.click(page, "重试"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("list"); }, 5000));
    EXPECT_EQ(f.container().read(worksProvider)->keyword(), "a"); // the retry keeps the keyword
}

TEST(MyWorks, ShareDialogOpensForTheExportedWork)
{
    struct Case {
        const char* label;
        QVariantMap extra;
        QString expected; // the work name the save dialog suggests; empty: none
    };
    const QList<Case> cases{
        {"listed", {{"showShareDialog", true}, {"workId", "w2"}}, "Beta"},
        {"unlisted", {{"showShareDialog", true}, {"workId", "w-far"}}, ""},
        {"noId", {{"showShareDialog", true}}, "Alpha"},
        {"notAsked", {{"workId", "w2"}}, ""},
    };
    for (const Case& c : cases) {
        WorksFrame f;
        f.signIn();
        f.serve({f.work("w1", "Alpha"), f.work("w2", "Beta")});
        auto* page = openMyWorks(f, c.extra);
        ASSERT_NE(page, nullptr) << c.label;
        if (c.expected.isEmpty()) {
            // Nothing is on its way and nothing posted is left that could still share.
            ApiTraffic traffic(f.container());
            ASSERT_TRUE(traffic.settle()) << c.label;
            EXPECT_EQ(f.files->saveCalls, 0) << c.label;
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.files->saveCalls == 1; }, 8000)) << c.label;
            EXPECT_TRUE(f.files->lastSuggestedName.startsWith(c.expected)) << c.label;
        }
        EXPECT_FALSE(page->hasPendingShare()) << c.label;
    }

    // An empty list keeps the wish until a load brings works.
    WorksFrame f;
    f.signIn();
    f.serve({});
    auto* page = openMyWorks(f, {{"showShareDialog", true}, {"workId", "w1"}});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->showing(), "empty");
    EXPECT_TRUE(page->hasPendingShare());
    f.serve({f.work("w1", "Alpha")});
    runTask(f.container().read(worksProvider)->refresh());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.files->saveCalls == 1; }, 8000));
    EXPECT_TRUE(f.files->lastSuggestedName.startsWith("Alpha"));
}

// The file dialogs, with a look at the moment the save dialog opens.
class WatchedFileSelector : public FakeFileSelector {
public:
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                 QList<FileTypeFilter> filters) override
    {
        if (onSave)
            onSave();
        return FakeFileSelector::saveFile(std::move(title), std::move(suggestedName), std::move(filters));
    }
    std::function<void()> onSave;
};

// The toast that tells an export's outcome is on screen as the works page
// opens for the exported work: the save dialog, a window of its own that
// covers it, opens only once the toast has had its reading time. A download
// the user asks for opens the dialog at once.
TEST(MyWorks, TheShareAfterAnExportWaitsUntilTheToastOnScreenWasRead)
{
    WorksFrame f;
    f.signIn();
    f.serve({f.work("w1", "Alpha"), f.work("w2", "Beta")});
    auto files = std::make_shared<WatchedFileSelector>();
    f.container().overrideWithValue<FileSelector>(fileSelectorProvider, files);
    ToastHost* host = ToastHost::instance();
    ASSERT_NE(host, nullptr);
    QElapsedTimer sinceToast;
    QObject::connect(host, &ToastHost::toastShown, f.window(), [&](const QString&) { sinceToast.start(); });
    qint64 openedAfter = -1;
    std::chrono::milliseconds readingLeft{-1};
    files->onSave = [&] {
        openedAfter = sinceToast.elapsed();
        readingLeft = host->readingTimeLeft();
    };
    const auto toasts = f.container().read(toastServiceProvider);

    toasts->show(QStringLiteral("网络连接中断，作品已保存"));
    ASSERT_TRUE(sinceToast.isValid());
    ASSERT_GT(toasts->readingTimeLeft(), std::chrono::milliseconds(0));
    auto* page = openMyWorks(f, {{"showShareDialog", true}, {"workId", "w2"}});
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->saveCalls == 1; }, 15000));
    EXPECT_TRUE(files->lastSuggestedName.startsWith("Beta"));
    EXPECT_EQ(readingLeft, std::chrono::milliseconds(0));
    EXPECT_GE(openedAfter, ToastHost::readingTime.count());

    // The user's own download, while another toast is read.
    toasts->show(QStringLiteral("另一条消息"));
    ASSERT_GT(toasts->readingTimeLeft(), std::chrono::milliseconds(0));
    WorkItem* beta = nullptr;
    for (WorkItem* item : page->items())
        if (item->work().id == QStringLiteral("w2"))
            beta = item;
    ASSERT_NE(beta, nullptr);
    QTest::mouseClick(beta->actionButton("下载"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->saveCalls == 2; }, 8000));
    EXPECT_GT(readingLeft, std::chrono::milliseconds(0));
    EXPECT_LT(openedAfter, ToastHost::readingTime.count());
}

// The user downloads the work themselves while the share after the export
// waits for the toasts to be read: one save dialog, theirs.
TEST(MyWorks, AnOwnDownloadDuringTheWaitEndsTheShareAfterTheExport)
{
    WorksFrame f;
    f.signIn();
    f.serve({f.work("w1", "Alpha"), f.work("w2", "Beta")});
    auto files = std::make_shared<WatchedFileSelector>();
    f.container().overrideWithValue<FileSelector>(fileSelectorProvider, files);
    const auto toasts = f.container().read(toastServiceProvider);
    // Four messages read in turn: a wait of several seconds.
    for (const char* text : {"网络连接中断，作品已保存", "一", "二", "三"})
        toasts->show(QString::fromUtf8(text));
    auto* page = openMyWorks(f, {{"showShareDialog", true}, {"workId", "w2"}});
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 2; }, 8000));
    ASSERT_GT(toasts->readingTimeLeft(), std::chrono::milliseconds(0));
    ASSERT_EQ(files->saveCalls, 0);
    QTest::mouseClick(page->items().last()->actionButton("下载"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->saveCalls == 1; }, 8000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts->readingTimeLeft() == std::chrono::milliseconds(0); }, 20000));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(files->saveCalls, 1);
}

TEST(MyWorks, RemakingAWorkGoesThroughTheEditModeChoice)
{
    WorksFrame f;
    f.signIn();
    f.serve({f.work("w1", "Alpha"), f.work("w2", "Beta")});
    auto* page = openMyWorks(f);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->items().size(), 2);
    QAbstractButton* make = page->items().first()->actionButton("去制作");
    ASSERT_NE(make, nullptr);

    // A quick double tap opens one choice; a tap outside closes it.
    QTest::mouseClick(make, Qt::LeftButton);
    QTest::mouseClick(make, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->editModeDialog() != nullptr; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(3)); // a second tap's choice would be open by now
    int open = 0;
    for (auto* d : f.window()->findChildren<OverlayDialog*>())
        open += d->isVisible() && !d->isFinished();
    EXPECT_EQ(open, 1);
    OverlayDialog* choice = page->editModeDialog();
    QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isEditing(); }, 5000));
    EXPECT_EQ(f.router().currentRouteName(), "myWorks");

    // The free revision: the editor gets the work and its mode; its map after
    // an export refreshes the list and opens the returned work's share dialog.
    QTest::mouseClick(make, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->editModeDialog() != nullptr; }, 5000));
    ASSERT_TRUE(f.click(page->editModeDialog(), "editModeFree"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentRouteName() == QStringLiteral("dubbing"); }, 5000));
    QWidget* editor = f.router().topPage();
    ASSERT_FALSE(f.editorExtras.isEmpty());
    const auto* entry = std::any_cast<DubbingEditEntry>(&f.editorExtras.last());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->work.id, "w1");
    EXPECT_EQ(entry->mode, DubbingEditMode::freeRevision);
    EXPECT_TRUE(page->isEditing());
    const int before = f.listRequests();
    f.serve({f.work("w3", "Gamma"), f.work("w1", "Alpha"), f.work("w2", "Beta")});
    f.router().remove(editor, QVariantMap{{"showShareDialog", true}, {"workId", "w3"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isEditing(); }, 5000));
    EXPECT_EQ(f.listRequests(), before + 1);
    EXPECT_EQ(page->items().first()->work().id, "w3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.files->saveCalls == 1; }, 8000));
    EXPECT_TRUE(f.files->lastSuggestedName.startsWith("Gamma"));
}

TEST(MyWorks, BatchDeletionOnlyOnThePushedPage)
{
    WorksFrame f;
    f.signIn();
    f.serve({f.work("w1", "Alpha"), f.work("w2", "Beta"), f.work("w3", "Gamma")});

    // In the tab a long press does nothing.
    auto* tab = worksTab(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->items().size() == 3; }, 30000));
    longPress(tab->items().first());
    EXPECT_FALSE(std::get<work_list_state::Loaded>(f.container().read(worksProvider)->state()).isSelectMode);

    auto* page = openMyWorks(f);
    ASSERT_NE(page, nullptr);
    longPress(page->items().at(1));
    const auto& state = [&]() -> const work_list_state::Loaded& {
        return std::get<work_list_state::Loaded>(f.container().read(worksProvider)->state());
    };
    ASSERT_TRUE(state().isSelectMode);
    EXPECT_EQ(state().selectedIds, QStringList{"w2"});
    EXPECT_TRUE(page->selectBar()->isVisible());
    EXPECT_TRUE(page->items().at(1)->checkMark()->isVisible());
    // Both marks are the select picture: its own red when selected, the subdued text colour when not.
    {
        auto centre = [](QWidget* mark) {
            const QImage shot = mark->grab().toImage();
            return shot.pixelColor(shot.width() / 2, shot.height() / 2 - 6);
        };
        EXPECT_EQ(centre(page->items().at(1)->checkMark()), QColor(0xE0, 0x2A, 0x1B));
        EXPECT_EQ(centre(page->items().at(0)->checkMark()), AppTheme::current().colors.onSurfaceVariant);
    }
    EXPECT_EQ(page->items().at(1)->actionButton("去制作"), nullptr);
    // The tab shares the list: its cards lose their buttons, without check marks or bar.
    EXPECT_EQ(tab->items().first()->actionButton("去制作"), nullptr);
    EXPECT_FALSE(tab->items().first()->checkMark()->isVisibleTo(tab));
    EXPECT_FALSE(tab->selectBar()->isVisibleTo(tab));

    // Deselecting disables "删除"; a tap on a card selects it again.
    QTest::mouseClick(page->items().at(1)->checkMark(), Qt::LeftButton);
    EXPECT_FALSE(page->selectBar()->deleteButton()->isEnabled());
    QTest::mouseClick(page->items().at(1), Qt::LeftButton, {}, QPoint(page->items().at(1)->width() - 30, 20));
    EXPECT_EQ(state().selectedIds, QStringList{"w2"});

    ASSERT_TRUE(f.click(page->selectBar(), "删除"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog(f) != nullptr; }, 5000));
    EXPECT_EQ(dialogMessage(f), "是否要删除1条作品？\n删除后将无法恢复");
    ASSERT_TRUE(f.click(dialog(f), "确认删除"));
    EXPECT_TRUE(f.toasted("删除成功"));
    ASSERT_EQ(page->items().size(), 2);
    EXPECT_FALSE(page->selectBar()->isVisible());

    // A failed deletion says so and keeps select mode.
    f.failDeletes = {"w1"};
    longPress(page->items().first());
    ASSERT_TRUE(f.click(page->selectBar(), "删除"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog(f) != nullptr; }, 5000));
    ASSERT_TRUE(f.click(dialog(f), "确认删除"));
    EXPECT_TRUE(f.toasted("删除失败"));
    EXPECT_TRUE(state().isSelectMode);
    ASSERT_TRUE(f.click(page->selectBar(), "取消"));
    EXPECT_FALSE(state().isSelectMode);
    EXPECT_TRUE(state().selectedIds.isEmpty());
}

// A deletion whose answer is lost after the backend deleted the work, and a
// second one of a work the backend no longer has (404): both cards go, and
// nothing says the deletion failed.
TEST(MyWorks, ADeletedWorksCardGoesAlsoWhenTheAnswerWasLostOrFoundNothing)
{
    WorksFrame f;
    f.signIn();
    f.serve({f.work("w1", "Alpha"), f.work("w2", "Beta"), f.work("w3", "Gamma")});
    const QString works = QStringLiteral("/api/v1/dubbing-works");
    f.ctx.backend.loseAnswers("DELETE", works + "/w2");
    f.ctx.backend.onResponse("DELETE", works + "/w1",
                             FakeResponse::error(404, "not_found_error", QStringLiteral("作品不存在")));
    auto* page = openMyWorks(f);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->items().size(), 3);

    for (const int remaining : {2, 1}) {
        longPress(page->items().first());
        ASSERT_TRUE(f.click(page->selectBar(), "删除"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog(f) != nullptr; }, 5000));
        ASSERT_TRUE(f.click(dialog(f), "确认删除"));
        EXPECT_TRUE(f.toasted("删除成功"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == remaining; }, 5000));
        EXPECT_FALSE(page->selectBar()->isVisible());
    }
    EXPECT_FALSE(f.frame.toasts().contains("删除失败"));
    EXPECT_EQ(page->items().first()->work().id, QStringLiteral("w3"));
    int deletes = 0;
    for (const RecordedRequest& r : f.ctx.backend.requests())
        deletes += r.method == "DELETE";
    EXPECT_EQ(deletes, 2);
}

TEST(MyWorks, ActionsOfAWork)
{
    WorksFrame f;
    f.signIn();
    f.serve({f.work("w0", "Silent", false), f.work("w1", "Alpha")});
    auto* page = openMyWorks(f);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->items().size(), 2);

    // Without audio: no play button, and each action says so.
    WorkItem* silent = page->items().first();
    EXPECT_FALSE(silent->playButton()->isVisibleTo(silent));
    for (const char* action : {"发送", "下载"}) {
        f.frame.toasts().clear();
        QTest::mouseClick(silent->actionButton(QString::fromUtf8(action)), Qt::LeftButton);
        EXPECT_TRUE(f.toasted("该作品暂无音频")) << action;
    }
    f.frame.toasts().clear();
    page->playWork(silent->work());
    EXPECT_TRUE(f.toasted("该作品暂无音频"));
    EXPECT_EQ(f.router().currentRouteName(), "myWorks");

    // Play opens the player with the work.
    WorkItem* alpha = page->items().at(1);
    QTest::mouseClick(alpha->playButton(), Qt::LeftButton);
    EXPECT_EQ(f.router().currentRouteName(), "workPlayer");
    f.router().handleBackRequest();
    EXPECT_EQ(f.router().currentRouteName(), "myWorks");

    // Send downloads into the cache and opens the send page with the file.
    QTest::mouseClick(alpha->actionButton("发送"), Qt::LeftButton);
    auto* send = f.waitTop<DeviceSendPage>(8000);
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->fileName().startsWith("Alpha_"));
    EXPECT_TRUE(QFile::exists(send->filePath()));
    f.router().remove(send);

    // Expanding the script preview and folding it again.
    KeyText* preview = alpha->preview();
    QTest::mouseClick(preview, Qt::LeftButton);
    EXPECT_TRUE(alpha->isExpanded());
    QTest::mouseClick(preview, Qt::LeftButton);
    EXPECT_FALSE(alpha->isExpanded());
    EXPECT_EQ(alpha->infoText(), "12字 " + StringUtils::timeFormat("2026-03-01T08:30:00Z"));
}

// The drafts box follows the sign-in as the works page does: a prompt once signed out, the new
// account's drafts once signed in again, never a spinner that stays.
TEST(MyDrafts, FollowsASignOutAndTheNextSignIn)
{
    WorksFrame f;
    f.signIn();
    f.serve({});
    f.router().push(QStringLiteral("myDrafts"));
    auto* page = f.waitTop<MyDraftsPage>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("empty"); }, 5000));
    QTest::keyClicks(page->searchBox()->field(), "Al");
    f.signOut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("signedOut"); }, 5000));
    // The prompt speaks of drafts, not of works.
    auto* message = page->findChild<QLabel*>(QStringLiteral("authMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisibleTo(page));
    EXPECT_EQ(message->text(), "登录后可查看草稿");
    EXPECT_TRUE(page->searchBox()->text().isEmpty());
    const int before = f.listRequests();
    f.signIn(QStringLiteral("13900000000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("empty"); }, 5000));
    EXPECT_GT(f.listRequests(), before);
}

TEST(MyDrafts, DraftsReopenInTheEditorAndReload)
{
    WorksFrame f;
    f.signIn();
    f.serve({});
    f.router().push(QStringLiteral("myDrafts"));
    auto* page = f.waitTop<MyDraftsPage>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("empty"); }, 5000));
    auto* empty = page->findChild<QLabel*>(QStringLiteral("emptyMessage"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "暂无草稿");
    f.serve({f.draft("d1", "草稿一"), f.draft("d2", "草稿二")});
    ASSERT_TRUE(f.click(page, "刷新"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 2; }, 5000));

    // No play, send or download on a draft; "分享" and "去制作" both open the editor.
    WorkItem* first = page->items().first();
    EXPECT_FALSE(first->playButton()->isVisibleTo(first));
    EXPECT_EQ(first->actionButton("发送"), nullptr);
    EXPECT_EQ(first->actionButton("下载"), nullptr);
    for (const char* action : {"分享", "去制作"}) {
        const int before = f.listRequests();
        QTest::mouseClick(page->items().first()->actionButton(QString::fromUtf8(action)), Qt::LeftButton);
        ASSERT_EQ(f.router().currentRouteName(), "dubbing") << action;
        const auto* opened = std::any_cast<Work>(&f.editorExtras.last());
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->id, "d1");
        f.router().remove(f.router().topPage());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.listRequests() == before + 1; }, 5000)) << action;
    }

    // Two selected: the message counts drafts.
    longPress(page->items().first());
    QTest::mouseClick(page->items().at(1)->checkMark(), Qt::LeftButton);
    ASSERT_TRUE(f.click(page->selectBar(), "删除"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog(f) != nullptr; }, 5000));
    EXPECT_EQ(dialogMessage(f), "是否要删除2条草稿？\n删除后将无法恢复");
    ASSERT_TRUE(f.click(dialog(f), "确认删除"));
    EXPECT_TRUE(f.toasted("删除成功"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("empty"); }, 5000));
}

// Select mode, choosing and searching through accessible objects alone: the
// card's action stands for the long press, the check marks toggle, and text
// set on the search field searches as typing does.
TEST(MyWorks, SelectModeAndSearchThroughAccessibleObjectsAlone)
{
    WorksFrame f;
    f.signIn();
    f.serve({f.work("w1", "Alpha"), f.work("w2", "Beta")});
    auto* page = openMyWorks(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 2; }, 5000));
    const auto& state = [&]() -> const work_list_state::Loaded& {
        return std::get<work_list_state::Loaded>(f.container().read(worksProvider)->state());
    };

    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(page->items().at(1));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->role(), QAccessible::ListItem);
    EXPECT_EQ(card->text(QAccessible::Name), page->items().at(1)->work().name());
    ASSERT_TRUE(test::runAction(card, WorkItem::selectModeAction()));
    ASSERT_TRUE(state().isSelectMode);
    EXPECT_EQ(state().selectedIds, QStringList{"w2"});

    QAccessibleInterface* mark = QAccessible::queryAccessibleInterface(page->items().at(1)->checkMark());
    EXPECT_TRUE(mark->state().checked);
    ASSERT_TRUE(test::runAction(mark, QAccessibleActionInterface::toggleAction()));
    EXPECT_TRUE(state().selectedIds.isEmpty());
    EXPECT_FALSE(page->items().at(1)->checkMark()->isChecked());
    ASSERT_TRUE(test::runAction(QAccessible::queryAccessibleInterface(page->items().at(0)->checkMark()),
                                QAccessibleActionInterface::toggleAction()));
    EXPECT_EQ(state().selectedIds, QStringList{"w1"});
    // In select mode the card's press chooses it, as a tap does.
    ASSERT_TRUE(test::runAction(card, QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(state().selectedIds, (QStringList{"w1", "w2"}));
    ASSERT_TRUE(test::runAction(test::findShown(f.window(), QAccessible::Button, QStringLiteral("取消"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().isSelectMode; }, 2000)); // an animated click

    // The menu key on a card's text stands for the long press as well.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(4, 4));
    QApplication::sendEvent(page->items().at(0)->preview(), &menu);
    ASSERT_TRUE(state().isSelectMode);
    EXPECT_EQ(state().selectedIds, QStringList{"w1"});
    ASSERT_TRUE(f.click(page->selectBar(), "取消"));

    // Text set by assistive technology searches once the debounce has passed.
    QAccessibleInterface* search = test::findShown(f.window(), QAccessible::EditableText, QStringLiteral("输入关键词搜索"));
    ASSERT_NE(search, nullptr);
    search->setText(QAccessible::Value, QStringLiteral("zzz"));
    EXPECT_EQ(page->pageKeyword(), "zzz");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("noResults"); }, 5000));
    EXPECT_EQ(f.container().read(worksProvider)->keyword(), "zzz");
}

// A next page that fails, or comes back empty with a cursor still, is asked
// for once when the list is scrolled to its end, not again by the wheel
// turned on at the end, and once more on the next approach.
class MyWorksBarrenPage : public ::testing::TestWithParam<bool> {};

TEST_P(MyWorksBarrenPage, IsAskedForOncePerApproach)
{
    const bool fails = GetParam();
    WorksFrame f;
    f.signIn();
    QJsonArray works;
    for (int i = 0; i < 25; ++i)
        works.append(f.work(QStringLiteral("w%1").arg(i), QStringLiteral("作品%1").arg(i)));
    f.serve({});
    f.ctx.backend.on("GET", QStringLiteral("/api/v1/dubbing-works"), [works, fails](const FakeExchangePtr& ex) {
        const QUrlQuery& q = ex->request().query;
        if (!q.hasQueryItem(QStringLiteral("next_cursor")))
            ex->respond(FakeResponse::json(200, cursorPage(works, q)));
        else if (fails)
            ex->respond(FakeResponse::error(500, "internal_server_error", "服务器错误"));
        else
            ex->respond(FakeResponse::json(
                200, QJsonObject{
                         {"data", QJsonArray{}},
                         {"pagination", QJsonObject{{"type", "cursor"}, {"page_size", 20}, {"next_cursor", "c20"}}}}));
    });
    auto* page = openMyWorks(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 20; }, 5000));
    ApiTraffic traffic(f.container());
    ASSERT_TRUE(traffic.settle());
    ASSERT_EQ(f.listRequests(), 1);
    auto* paginator = page->findChild<Paginator*>();
    // The wheel steps below all come inside the pause after the barren page,
    // however long they take.
    paginator->setClock([] { return qint64(0); });
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("workListScroll"));
    QScrollBar* bar = scroll->verticalScrollBar();
    QWidget* viewport = scroll->viewport();
    ASSERT_GT(bar->maximum(), 0);

    for (int approach = 1; approach <= 2; ++approach) {
        bar->setValue(0);
        bar->setValue(bar->maximum());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.listRequests() == 1 + approach; }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !paginator->isLoadingMore(); }, 5000));
        ASSERT_TRUE(traffic.settle());
        EXPECT_EQ(f.listRequests(), 1 + approach);
        EXPECT_EQ(page->items().size(), 20);
        for (int i = 0; i < 8; ++i) {
            QWheelEvent tick(QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)), {}, {0, -120}, Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &tick);
            ASSERT_TRUE(traffic.settle());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !paginator->isLoadingMore(); }, 5000));
        }
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_EQ(f.listRequests(), 1 + approach);
    }
    EXPECT_TRUE(f.frame.toasts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(NextPages, MyWorksBarrenPage, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Failed" : "Empty"); });

// A press on a draft that moves is a drag, never a long press: down from the
// top it pulls the list (which moves down under the pull's header) and lets
// go into one refresh; elsewhere it leaves select mode off and the text folded.
TEST(MyDrafts, ADragOnACardPullsAndNeverSelects)
{
    // The pull's texts in the users' language.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    WorksFrame f;
    f.signIn();
    f.serve({f.draft("d1", "草稿一"), f.draft("d2", "草稿二"), f.draft("d3", "草稿三")});
    f.router().push(QStringLiteral("myDrafts"));
    auto* page = f.waitTop<MyDraftsPage>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 3; }, 5000));
    ApiTraffic traffic(f.container());
    ASSERT_TRUE(traffic.settle());
    const int before = f.listRequests();
    auto* paginator = page->findChild<Paginator*>();
    const auto* header = paginator->findChild<QWidget*>(QStringLiteral("pullRefreshHeader"));
    const auto selectMode = [&] {
        return std::get<work_list_state::Loaded>(f.container().read(draftsProvider)->state()).isSelectMode;
    };

    // Down from the first card's text.
    WorkItem* first = page->items().first();
    const int restingY = first->mapTo(paginator, QPoint(0, 0)).y();
    Mouse onText(first->preview());
    onText.press(QPoint(20, 8));
    QTimer* pressTimer = runningLongPress(first);
    ASSERT_NE(pressTimer, nullptr);
    onText.moveBy(150);
    EXPECT_FALSE(pressTimer->isActive());
    EXPECT_EQ(paginator->pullText(), "松开开始刷新数据");
    EXPECT_GE(first->mapTo(paginator, QPoint(0, 0)).y(), header->geometry().bottom());
    onText.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.listRequests() == before + 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paginator->isRefreshing(); }, 5000));
    ASSERT_TRUE(traffic.settle());
    EXPECT_EQ(f.listRequests(), before + 1);
    EXPECT_FALSE(selectMode());
    EXPECT_FALSE(page->items().first()->isExpanded());
    EXPECT_EQ(page->items().first()->mapTo(paginator, QPoint(0, 0)).y(), restingY); // back in place

    // Up on the second card itself: no pull, no selection.
    WorkItem* second = page->items().at(1);
    Mouse onCard(second);
    onCard.press(QPoint(second->width() - 20, second->height() - 12));
    ASSERT_NE(runningLongPress(second), nullptr);
    onCard.moveBy(-40);
    EXPECT_EQ(runningLongPress(second), nullptr);
    onCard.letGo();
    ASSERT_TRUE(traffic.settle());
    EXPECT_FALSE(selectMode());
    EXPECT_EQ(f.listRequests(), before + 1);
}
