/*
 * Asks for a confirmation before a download unless the preferences say it is no longer wanted.
 * show() either answers at once or opens the dialog through openDownloadHint(), and answerOf()
 * turns the optional result into a plain bool.
 */
#include "shared/widgets/download_hint_dialog.h"

#include "shared/services/app_preferences.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/dialog_parts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

namespace {

// Built outside any coroutine: the dialog's views capture the preferences, and
// a lambda made inside a co_await expression is not a safe place for that.
QCoro::Task<std::optional<bool>> openDownloadHint(QWidget* anchor, const std::shared_ptr<AppPreferences>& preferences)
{
    // The builder copies the shared pointer and the confirm button's lambda copies it again, so
    // the preferences live as long as the button can be clicked, even if the caller has let go of
    // them.
    std::function<QWidget*(BlurDialog*)> builder = [preferences](BlurDialog* dialog) {
        QWidget* card = makeDialogCard();
        card->setProperty("dialogName", QStringLiteral("DownloadHintDialog"));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(20, 16, 20, 20);
        layout->setSpacing(16);
        layout->addWidget(makeDialogTitleRow(QStringLiteral("下载提示"), dialog));
        auto* text = new QLabel(QStringLiteral("下载后即扣除配音条数，下载后的内容不可修改，请谨慎操作！"));
        text->setWordWrap(true);
        layout->addWidget(text);
        // The box and its label toggle together.
        auto* tick = new QCheckBox(QStringLiteral("我已知晓，不再提示"));
        tick->setObjectName(QStringLiteral("dontShowAgain"));
        layout->addWidget(tick);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        auto* listen = makeDialogButton(QStringLiteral("先去试听"), false, QStringLiteral("secondaryButton"));
        auto* confirm = makeDialogButton(QStringLiteral("确认下载"), true, QStringLiteral("confirmButton"));
        // Finishes with nothing, just like the close icon; answerOf() turns both into false.
        QObject::connect(listen, &QPushButton::clicked, dialog, [dialog] { dialog->finish({}); });
        QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, tick, preferences] {
            // The tick is stored only on confirming: a user who ticks the box and then leaves
            // another way is asked again next time.
            if (tick->isChecked())
                preferences->setDownloadHintDismissed();
            dialog->finish(true);
        });
        buttons->addWidget(listen, 1);
        buttons->addWidget(confirm, 1);
        layout->addLayout(buttons);
        return card;
    };
    return showBlurDialog<bool>(anchor, std::move(builder));
}

// The task is taken by value, so this coroutine owns it for the whole wait.
QCoro::Task<bool> answerOf(QCoro::Task<std::optional<bool>> dialog)
{
    const std::optional<bool> result = co_await std::move(dialog);
    co_return result.value_or(false);
}

} // namespace

QCoro::Task<bool> DownloadHintDialog::show(QWidget* anchor, std::shared_ptr<AppPreferences> preferences)
{
    // Without preferences the hint is skipped and the answer is true, as if it had been dismissed.
    // The answer still has to be a task, hence the small coroutine; its lambda captures nothing,
    // as captures would die with the temporary lambda.
    if (!preferences || preferences->downloadHintDismissed())
        return []() -> QCoro::Task<bool> { co_return true; }();
    return answerOf(openDownloadHint(anchor, preferences));
}

} // namespace vemora
