/*
 * Connects the share actions to the download service and the link opener, passing on their
 * answers.
 */
#include "shared/features/share/dialogs/share_dialog.h"

#include "shared/features/share/dialogs/export_dialog.h"
#include "shared/features/share/services/audio_download_service.h"

namespace vemora {

QCoro::Task<bool> ShareDialog::show(QWidget* context, Container& container, ShareableDubbing dubbing)
{
    auto service = container.read(audioDownloadServiceProvider);
    auto present = ExportDialog::presenter(context, container);
    // The service is given the export dialog as a callback, so it decides when the progress box is
    // needed. The presenter lives in this coroutine's frame until the await ends.
    co_return co_await service->downloadToLocal(present, dubbing.audioUrl, dubbing.fileName);
}

QCoro::Task<bool> ShareDialog::openCustomerServiceChat(Container& container, QString link)
{
    QCoro::Task<bool> opening = openCustomerServiceChatLink(container, std::move(link));
    co_return co_await std::move(opening);
}

} // namespace vemora
