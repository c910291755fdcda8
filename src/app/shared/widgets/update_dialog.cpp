/*
 * Builds the dialog that offers a newer release and carries out the user's choice. The shell's
 * check hands two callbacks to the checker, one telling whether the shell still exists and one
 * opening the dialog. Pressing the update button starts a detached task that tries the store page
 * or the download address and shows a toast if that fails. The task holds its own copies and
 * shared pointers, so it does not depend on the dialog staying open.
 */
#include "shared/widgets/update_dialog.h"

#include "shared/core/api_client.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/services/app_preferences.h"
#include "shared/services/platform_services.h"
#include "shared/services/store_launcher.h"
#include "shared/services/toast_service.h"
#include "shared/services/upgrade_api_service.h"
#include "shared/services/upgrade_checker.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/dialog_parts.h"
#include "shared/widgets/overlay_dialog.h"
#include "utils/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

namespace {

// "立即更新": the store page when the build names one, else the offer's
// download address; the dialog stays open either way. Whether either opened.
QCoro::Task<bool> follow(UpgradeInfo info, std::shared_ptr<StoreLauncher> store, std::shared_ptr<UrlLauncher> opener)
{
    // A store page is final: if launching it fails, false is returned and the download address is
    // not tried.
    if (store->hasStorePage()) {
        QCoro::Task<bool> launching = store->launchAppStore();
        co_return co_await std::move(launching);
    }
    if (const auto target = upgradeTarget(info, QString())) {
        QCoro::Task<bool> opening = opener->openUrl(*target);
        if (co_await std::move(opening))
            co_return true;
        log.w(QStringLiteral("[Upgrade] the download address was not opened"));
        co_return false;
    }
    log.w(QStringLiteral("[Upgrade] nowhere to send the user: no store page and no download address"));
    co_return false;
}

// Said when nothing opened (the opener may take a moment to tell): the button
// would otherwise seem dead.
QCoro::Task<> followOrTell(UpgradeInfo info, std::shared_ptr<StoreLauncher> store, std::shared_ptr<UrlLauncher> opener,
                           std::shared_ptr<ToastService> toasts)
{
    // The parameters are taken by value because this coroutine runs detached and can outlast the
    // click handler that started it.
    QCoro::Task<bool> following = follow(std::move(info), std::move(store), std::move(opener));
    if (!co_await std::move(following))
        toasts->show(QStringLiteral("无法打开下载页面，请稍后重试"));
}

} // namespace

OverlayDialog* UpdateDialog::open(QWidget* anchor, const UpgradeInfo& offer, Container& container)
{
    auto store = container.read(storeLauncherProvider);
    auto opener = container.read(urlLauncherProvider);
    // Everything below reads this adjusted offer, not the argument, including whether the update
    // is forced.
    const UpgradeInfo info = followableOffer(offer, store->storePageUrl());

    auto* dialog = new OverlayDialog(anchor);
    dialog->setObjectName(QStringLiteral("UpdateDialog"));
    dialog->setBackDismissible(!info.forceUpdate);

    QWidget* card = makeDialogCard(300);
    card->setProperty("dialogName", QStringLiteral("UpdateDialog"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    auto* title = new QLabel(QStringLiteral("发现新版本 ") + info.latestVersion);
    // The release texts are shown literally; a label left to detect the format could treat them as
    // markup.
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    if (!info.description.isEmpty()) {
        auto* description = new QLabel(info.description);
        description->setTextFormat(Qt::PlainText);
        description->setObjectName(QStringLiteral("updateDescription"));
        description->setWordWrap(true);
        layout->addWidget(description);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    if (!info.forceUpdate) {
        auto* later = new QPushButton(QStringLiteral("以后再说"));
        later->setObjectName(QStringLiteral("laterButton"));
        later->setProperty("buttonStyle", QStringLiteral("outlined"));
        later->setCursor(Qt::PointingHandCursor);
        later->setMinimumHeight(40);
        // Finishes without a value: putting the offer off gives no result.
        QObject::connect(later, &QPushButton::clicked, dialog, [dialog] { dialog->finish({}); });
        buttons->addWidget(later, 1);
    }
    auto* update = makeDialogButton(QStringLiteral("立即更新"), true, QStringLiteral("updateButton"));
    auto toasts = container.read(toastServiceProvider);
    // The dialog is the connection's context but is not captured, so the task never touches it. A
    // second click starts a second task.
    QObject::connect(update, &QPushButton::clicked, dialog,
                     [info, store, opener, toasts] { detach(followOrTell(info, store, opener, toasts)); });
    // Both buttons have stretch 1 and share the row equally; in a forced offer this one fills it.
    buttons->addWidget(update, 1);
    layout->addLayout(buttons);

    dialog->setContent(card);
    dialog->open();
    // Given once the dialog is open, so the keyboard starts on the update button in both kinds of
    // offer.
    update->setFocus();
    return dialog;
}

QCoro::Task<> UpdateDialog::show(QWidget* anchor, UpgradeInfo info, Container& container)
{
    OverlayDialog* dialog = open(anchor, info, container);
    // Held in the coroutine frame across the wait, since the dialog deletes itself when it closes.
    // The container is not used after open() returns.
    std::shared_ptr<DialogCompletion> completion = dialog->completion();
    co_await dialog->waitClosed();
}

QCoro::Task<> runShellUpgradeCheck(Container& container, QWidget* shell)
{
    // The shell may be destroyed while the check is waiting for the backend; the guard then turns
    // null and both callbacks see it.
    QPointer<QWidget> guard(shell);
    // Only a pointer is kept, so the container has to outlive the whole check.
    Container* c = &container;
    auto api = std::make_shared<UpgradeApiService>(container.read(apiClientProvider));
    UpgradeChecker checker(api, container.read(appPreferencesProvider),
                           container.read(storeLauncherProvider)->storePageUrl());
    auto mounted = [guard] { return !guard.isNull(); };
    // Like any modal route, the dialog covers whatever page is on top by then.
    auto present = [guard, c](const UpgradeInfo& info) {
        if (!guard)
            return;
        // Looked up when the offer is presented, as the user may have navigated meanwhile; with no
        // top page the shell itself is the anchor.
        QWidget* top = c->read(routerProvider)->topPage();
        UpdateDialog::open(top ? top : guard.data(), info, *c);
    };
    co_await checker.checkAndShowIfNeeded(std::move(mounted), std::move(present));
}

} // namespace vemora
