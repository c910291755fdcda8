/*
 * Turns the answer of a two-button confirm dialog into one of three codes: true gives saveDraft
 * (0), false exitDirectly (1), no answer dismissed (2). The optional it returns therefore holds a
 * value on each path.
 */
#include "features/dubbing/dialogs/save_choose_dialog.h"

#include "shared/widgets/confirm_dialog.h"

namespace vemora {

QCoro::Task<std::optional<int>> SaveChooseDialog::show(QWidget* anchor)
{
    // Named locals: no temporary that needs destroying sits inside the co_await.
    const QString message = QStringLiteral("当前作品未保存，保存草稿便于下次编辑");
    const QString save = QStringLiteral("保存草稿");
    const QString title = QStringLiteral("提示");
    const std::optional<QString> leave = QStringLiteral("直接退出");
    QCoro::Task<std::optional<bool>> asked = ConfirmDialog::show(anchor, message, save, title, leave);
    const std::optional<bool> answer = co_await std::move(asked);
    if (!answer)
        co_return dismissed;
    co_return *answer ? saveDraft : exitDirectly;
}

} // namespace vemora
