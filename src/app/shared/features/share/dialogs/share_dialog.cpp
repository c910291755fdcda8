#include "shared/features/share/dialogs/share_dialog.h"

#include "shared/features/share/dialogs/export_dialog.h"
#include "shared/features/share/services/audio_download_service.h"
#include "shared/services/toast_service.h"

namespace vemora {

QCoro::Task<bool> ShareDialog::show(QWidget* context, Container& container, ShareableDubbing dubbing)
{
    auto service = container.read(audioDownloadServiceProvider);
    auto present = ExportDialog::presenter(context, container);
    co_return co_await service->downloadToLocal(present, dubbing.audioUrl, dubbing.fileName);
}

QCoro::Task<bool> ShareDialog::openCustomerServiceChat(Container& container, QString link)
{
    QCoro::Task<bool> opening = openCustomerServiceChatLink(container, std::move(link));
    co_return co_await std::move(opening);
}

QCoro::Task<> ShareDialog::openCustomerServiceChatOrTell(Container& container, QString link)
{
    std::shared_ptr<ToastService> toasts = container.read(toastServiceProvider);
    QCoro::Task<bool> opening = openCustomerServiceChat(container, std::move(link));
    if (!co_await std::move(opening))
        toasts->show(QStringLiteral("联系微信客服失败，请确保您已经安装微信."));
}

} // namespace vemora
