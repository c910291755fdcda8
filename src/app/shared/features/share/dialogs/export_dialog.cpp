#include "shared/features/share/dialogs/export_dialog.h"

#include "shared/core/cancel_token.h"
#include "shared/services/file_download.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/loading_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "utils/string_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>

namespace vemora {

QCoro::Task<ExportAnswer> ExportDialog::show(QWidget* context, Container& container, QString audioUrl,
                                             QString savePath)
{
    if (QFileInfo::exists(savePath)) {
        if (isAudioFile(savePath))
            co_return ExportAnswer{true, std::nullopt};
        // Kept by an earlier version that took any answer (a hotel's sign-in
        // page, say): not the work. Fetched anew.
        QFile::remove(savePath);
    }

    auto service = container.read(audioDownloadServiceProvider);
    auto toast = container.read(toastServiceProvider);
    auto cancel = CancelToken::create();

    auto* dialog = new OverlayDialog(context);
    dialog->setObjectName(QStringLiteral("ExportDialog"));
    dialog->setBackDismissible(true);
    auto* label = setLoadingCard(dialog, QStringLiteral("下载中..."), QStringLiteral("exportMessage"));

    // Closing the dialog in any way cancels the download.
    QObject::connect(dialog->completion().get(), &DialogCompletion::completed, cancel.get(),
                     [cancel] { cancel->cancel(QStringLiteral("关闭对话框")); });
    QObject::connect(dialog, &QObject::destroyed, cancel.get(), [cancel] { cancel->cancel(QStringLiteral("关闭对话框")); });
    dialog->open();

    QPointer<OverlayDialog> guard(dialog);
    QPointer<QLabel> text(label);
    auto onProgress = [text](qint64 received, qint64 total) {
        if (!text)
            return;
        text->setText(total >= 0 ? StringUtils::capacity(received) + QLatin1Char('/') + StringUtils::capacity(total)
                                 : StringUtils::capacity(received));
    };
    const FileDownloadResult outcome = co_await service->download(audioUrl, savePath, onProgress, cancel);

    // Saved: true; a complete answer with another status, or one that is no
    // audio: false (the caller says what failed); a failure: none.
    std::optional<bool> answer;
    if (outcome.saved() || outcome.complete || outcome.notAudio)
        answer = outcome.saved();
    else
        toast->show(outcome.message.isEmpty() ? QStringLiteral("加载出错") : outcome.message);
    if (guard && !guard->isFinished())
        guard->finish(answer ? std::any(*answer) : std::any());
    else
        answer.reset(); // closed before the end: no answer
    std::optional<QString> diskFault;
    if (outcome.diskFault)
        diskFault = outcome.message;
    co_return ExportAnswer{answer, diskFault, outcome.tooLarge};
}

AudioDownloadService::ExportPresenter ExportDialog::presenter(QWidget* context, Container& container)
{
    QPointer<QWidget> anchor(context);
    return [anchor, &container](QString audioUrl, QString savePath) -> QCoro::Task<ExportAnswer> {
        if (!anchor)
            co_return ExportAnswer{};
        co_return co_await ExportDialog::show(anchor, container, audioUrl, savePath);
    };
}

} // namespace vemora
