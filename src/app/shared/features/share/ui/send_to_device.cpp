#include "shared/features/share/ui/send_to_device.h"

#include "shared/core/router/app_router.h"
#include "shared/features/share/dialogs/export_dialog.h"
#include "shared/features/share/services/audio_download_service.h"
#include "shared/services/toast_service.h"

#include <QVariantMap>

namespace vemora {

QCoro::Task<> sendWorkToDevice(QWidget* context, Container& container, QString audioUrl, QString fileName,
                               std::function<bool()> stillShown)
{
    std::shared_ptr<AudioDownloadService> service = container.read(audioDownloadServiceProvider);
    const AudioDownloadService::ExportPresenter present = ExportDialog::presenter(context, container);
    const SharedCopy copy = co_await service->downloadForShare(present, audioUrl, fileName);
    if (!stillShown())
        co_return;
    if (!copy.path) {
        // A disk fault is told as one (unless the download's dialog has); a
        // file refused as too large the dialog has told.
        if (copy.tooLarge)
            co_return;
        if (!copy.diskFault)
            container.read(toastServiceProvider)->show(QStringLiteral("下载音频失败，请检查网络后重试"));
        else if (!copy.diskFault->isEmpty())
            container.read(toastServiceProvider)->show(*copy.diskFault);
        co_return;
    }
    RouteArgs args;
    args.extra = QVariantMap{{QStringLiteral("filePath"), *copy.path}, {QStringLiteral("fileName"), fileName}};
    container.read(routerProvider)->push(QStringLiteral("deviceSend"), args); // the result is not used
}

} // namespace vemora
