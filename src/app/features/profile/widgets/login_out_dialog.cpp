/*
 * Asks for confirmation and logs out through the auth provider only on an explicit yes; a
 * dismissed dialog changes nothing.
 */
#include "features/profile/widgets/login_out_dialog.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/widgets/confirm_dialog.h"

#include <QPointer>
#include <QWidget>

namespace vemora {

QCoro::Task<> LoginOutDialog::show(QWidget* anchor, Container& container)
{
    // The anchor can be destroyed while the dialog is awaited; the guard is then null, and
    // container is not touched.
    QPointer<QWidget> guard(anchor);
    const std::optional<QString> secondary = QStringLiteral("取消");
    const auto confirmed = co_await ConfirmDialog::show(anchor, QStringLiteral("确定要退出当前账号吗？"),
                                                        QStringLiteral("确认退出"), QStringLiteral("提示"), secondary);
    if (!guard || confirmed != std::optional<bool>(true))
        co_return;
    auto auth = container.read(authProvider);
    co_await auth->logout();
}

} // namespace vemora
