/*
 * Two coroutines send audio files to a voice box one at a time and count the results. Works are
 * first downloaded into a temporary folder and measured against the free space, while local files
 * go straight to the link's uploadFile. The link and the progress values are held as QPointer and
 * tested before use, because either object may be destroyed while a transfer is suspended. An
 * unusable work is skipped, but an error ends the batch and charges the remaining files as failed.
 */
#include "features/device/providers/device_upload_batch.h"

#include "features/device/providers/transfer_progress_values.h"
#include "shared/services/file_download.h"
#include "utils/file_util.h"
#include "utils/logger.h"
#include "utils/web_url.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace vemora {

namespace {

const QString kDownloading = QStringLiteral("正在下载音频，请稍候");
const QString kTransferring = QStringLiteral("数据正在传输中，请不要中断");

void show(const QPointer<TransferProgressValues>& progress, const QString& label, const QString& status)
{
    if (!progress)
        return;
    progress->setFileName(label);
    progress->setStatus(status);
    progress->setPercent(0);
}

// Position counts from 1, so the second of five files reads "2/5  name.mp3".
QString label(int position, int count, const QString& fileName)
{
    return QString::number(position) + QLatin1Char('/') + QString::number(count) + QStringLiteral("  ") + fileName;
}

// The callback holds its own QPointer copy, so it may outlive the progress object and then does
// nothing.
rcsp::JieliRcspService::UploadProgress percentInto(const QPointer<TransferProgressValues>& progress)
{
    return [progress](const rcsp::TransferProgress& p) {
        if (progress)
            progress->setPercent(p.percent());
    };
}

QString displayName(const QString& name, int position)
{
    return name.isEmpty() ? QStringLiteral("音频") + QString::number(position) : name;
}

} // namespace

QString DeviceUploadOutcome::summary() const
{
    if (failed == 0)
        return QStringLiteral("全部上传成功（%1 个）").arg(succeeded);
    return QStringLiteral("上传完成：成功 %1 个，失败 %2 个").arg(succeeded).arg(failed);
}

// Adding 1023 before the division rounds up: 1024 bytes give 2047 / 1024 = 1, and 1025 bytes give
// 2048 / 1024 = 2. A negative size counts as 0.
qint64 sizeInKb(qint64 bytes) { return bytes <= 0 ? 0 : (bytes + 1023) / 1024; }

QString workLocalFileName(const QString& name, int position)
{
    const QString shown = displayName(name, position);
    // bareFileName gives "_" for a name that is nothing but a folder step.
    QString bare = FileUtil::bareFileName(shown);
    // A work really named "_" keeps that name; any other name reduced to "_" becomes "音频" plus the
    // position.
    if (bare == QLatin1String("_") && shown != QLatin1String("_"))
        bare = QStringLiteral("音频") + QString::number(position);
    return bare + QStringLiteral(".mp3");
}

QString workDeviceFileName(const QString& name, int position) { return displayName(name, position) + QStringLiteral(".mp3"); }

QCoro::Task<DeviceUploadOutcome> uploadWorksToDevice(QPointer<rcsp::JieliRcspService> link, QList<Work> works,
                                                     std::optional<qint64> freeKb,
                                                     QPointer<TransferProgressValues> progress,
                                                     std::chrono::milliseconds downloadLimit)
{
    DeviceUploadOutcome outcome;
    const int count = int(works.size());
    for (int i = 1; i <= count; ++i) {
        // The list is a by-value parameter kept in the coroutine frame, so this reference stays
        // valid across the co_awaits below.
        const Work& work = works.at(i - 1);
        const std::optional<QString> audioUrl = work.audioUrl();
        // Only web addresses are fetched: a local or resource address would
        // copy a file of this computer onto the box.
        if (!audioUrl || audioUrl->isEmpty() || !isValidWebUrl(*audioUrl)) {
            ++outcome.failed;
            continue;
        }
        const QString deviceName = workDeviceFileName(work.name(), i);
        show(progress, label(i, count, deviceName), kDownloading);

        auto folder = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("device_uploadXXXXXX")));
        try {
            if (!folder->isValid())
                throw std::runtime_error(QStringLiteral("无法创建临时目录: %1").arg(folder->errorString()).toStdString());
            const QString path = QDir(folder->path()).filePath(workLocalFileName(work.name(), i));
            const QString address = *audioUrl;
            const std::function<void(qint64, qint64)> noProgress;
            const FileDownloadResult downloaded = co_await plainDownload(address, path, downloadLimit, noProgress,
                                                                         DownloadContent::audio);
            if (!downloaded.saved())
                throw std::runtime_error(downloaded.message.toStdString());
            const QFileInfo file(path);
            if (!file.isFile()) {
                ++outcome.failed;
                continue; // the folder goes with `folder`
            }
            const qint64 kb = sizeInKb(file.size());
            // The work that does not fit is added to neither count; storageFull alone tells the
            // caller why the batch ended early.
            if (freeKb && kb > *freeKb) {
                outcome.storageFull = true;
                co_return outcome;
            }
            if (progress)
                progress->setStatus(kTransferring);
            // The link may have gone away during the download, so it is tested here, right before
            // its use.
            if (!link)
                throw std::runtime_error("设备连接已释放");
            const auto onProgress = percentInto(progress);
            const auto uploaded = co_await link->uploadFile(path, onProgress, deviceName);
            if (uploaded.isErr())
                throw std::runtime_error(uploaded.error().message().toStdString());
            ++outcome.succeeded;
            // With 100 KB free, a 30 KB file leaves 70 KB for the next check.
            if (freeKb)
                freeKb = std::max<qint64>(0, *freeKb - kb);
        } catch (const std::exception& e) {
            log.w(QStringLiteral("上传作品失败: ") + QString::fromUtf8(e.what()));
            // Adds to the count because skipped works may already be in it: with five works, one
            // skipped and an error at the third, failed becomes 1 + (5 - 3 + 1) = 4.
            outcome.failed += count - i + 1;
            co_return outcome;
        }
    }
    co_return outcome;
}

QCoro::Task<DeviceUploadOutcome> uploadLocalFilesToDevice(QPointer<rcsp::JieliRcspService> link, QStringList paths,
                                                          QPointer<TransferProgressValues> progress)
{
    DeviceUploadOutcome outcome;
    const int count = int(paths.size());
    for (int i = 1; i <= count; ++i) {
        const QString path = paths.at(i - 1);
        // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path as the name.
        const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        show(progress, label(i, count, fileName), kTransferring);
        bool ok = false;
        if (link) {
            const auto onProgress = percentInto(progress);
            const auto uploaded = co_await link->uploadFile(path, onProgress, fileName);
            ok = uploaded.isOk();
            if (!ok)
                log.w(QStringLiteral("上传本地音频失败: ") + uploaded.error().message());
        }
        if (!ok) {
            // A plain assignment is enough, since the first failure ends the loop: four paths
            // failing at the second give 1 succeeded and 3 failed.
            outcome.failed = count - i + 1;
            co_return outcome;
        }
        ++outcome.succeeded;
    }
    co_return outcome;
}

} // namespace vemora
