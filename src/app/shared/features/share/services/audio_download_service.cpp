#include "shared/features/share/services/audio_download_service.h"

#include "config/app_config.h"
#include "platform/file_selector.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/platform_services.h"
#include "shared/services/toast_service.h"
#include "utils/file_util.h"
#include "utils/logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vemora {

namespace {

const QString kDownloadFailed = QStringLiteral("下载文件失败,请确保网络畅通");

// A work's audio that has not arrived by then never will: far beyond any real
// download, it ends one that a peer keeps alive with a trickle. (A silence of
// the connection ends it much sooner: the downloader's receive limit.)
constexpr std::chrono::minutes kDownloadTimeLimit{30};

// The address's SHA-256 as one decimal number: the same address maps to the
// same cache file in every run, and two addresses practically never share one.
QString sha256Decimal(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    std::vector<quint8> number(digest.cbegin(), digest.cend()); // big-endian base 256
    QString digits;
    bool zero = false;
    while (!zero) {
        // Divide by 10 in place; the remainder is the next digit from the right.
        unsigned remainder = 0;
        zero = true;
        for (quint8& byte : number) {
            const unsigned value = remainder * 256 + byte;
            byte = static_cast<quint8>(value / 10);
            remainder = value % 10;
            zero = zero && byte == 0;
        }
        digits.prepend(QChar(u'0' + remainder));
    }
    return digits;
}

// Replaces `target` by a copy of `source`: written beside it and renamed
// over it only when complete, so that a full or read-only disk leaves the
// old file as it was. The error's text on failure.
std::optional<QString> replaceWithCopy(const QString& source, const QString& target)
{
    if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath())
        return std::nullopt;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return diskFaultText(target, out.errorString());
    while (!in.atEnd()) {
        const QByteArray block = in.read(256 * 1024);
        if (block.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return in.errorString();
        }
        if (out.write(block) != block.size())
            return diskFaultText(target, out.errorString());
    }
    if (!out.commit())
        return diskFaultText(target, out.errorString());
    return std::nullopt;
}

} // namespace

AudioDownloadService::AudioDownloadService(Container& container) : m_container(container) {}

AudioDownloadService::~AudioDownloadService() = default;

QString AudioDownloadService::cacheFileName(const QString& audioUrl)
{
    return sha256Decimal(audioUrl) + QStringLiteral(".mp3");
}

QString AudioDownloadService::cachePath(const QString& audioUrl)
{
    return FileUtil::downloadCachePath(cacheFileName(audioUrl));
}

QCoro::Task<FileDownloadResult> AudioDownloadService::download(QString audioUrl, QString savePath, Progress onProgress,
                                                               std::shared_ptr<CancelToken> cancel)
{
    FileDownloadOptions options;
    options.onProgress = std::move(onProgress);
    options.cancel = std::move(cancel);
    options.limit = kDownloadTimeLimit;
    options.content = DownloadContent::audio; // a page or a text is no work
    co_return co_await m_downloader.download(std::move(audioUrl), std::move(savePath), std::move(options));
}

QCoro::Task<bool> AudioDownloadService::downloadToLocal(ExportPresenter present, QString audioUrl, QString fileName)
{
    auto toast = m_container.read(toastServiceProvider);
    const QString cache = cachePath(audioUrl);
    const ExportAnswer answer = co_await present(audioUrl, cache);
    if (answer.downloaded != true) {
        // A disk that could not take the file, or a file too large to take,
        // is no network fault: the dialog has said what it was.
        if (!answer.diskFault && !answer.tooLarge)
            toast->show(kDownloadFailed);
        co_return false;
    }

    auto selector = m_container.read(fileSelectorProvider);
    std::optional<QString> target;
    std::optional<QString> error;
    try {
        const QList<FileTypeFilter> audioTypes{
            FileTypeFilter{QStringLiteral("音频文件"), {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("aac"),
                                                     QStringLiteral("m4a"), QStringLiteral("flac"), QStringLiteral("ogg")}}};
        target = co_await selector->saveFile(QStringLiteral("保存音频文件"), fileName, audioTypes);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error && !target)
        co_return false; // cancelled: nothing to say
    if (!error)
        error = replaceWithCopy(cache, *target);
    if (error) {
        toast->show(QStringLiteral("保存文件失败: ") + *error);
        co_return false;
    }
    toast->show(QStringLiteral("已保存到本地"));
    co_return true;
}

QCoro::Task<SharedCopy> AudioDownloadService::downloadForShare(ExportPresenter present, QString audioUrl, QString name)
{
    SharedCopy copy;
    const QString cache = cachePath(audioUrl);
    const ExportAnswer answer = co_await present(audioUrl, cache);
    if (answer.downloaded != true) {
        if (answer.diskFault)
            copy.diskFault = QString(); // the dialog has said what the disk said
        copy.tooLarge = answer.tooLarge;
        co_return copy;
    }
    const QString target = FileUtil::downloadCachePath(name);
    const std::optional<QString> error = replaceWithCopy(cache, target);
    if (error) {
        log.w(QStringLiteral("[Download] copy for sending failed: ") + *error);
        copy.diskFault = *error;
    } else {
        copy.path = target;
    }
    co_return copy;
}

const Provider<AudioDownloadService> audioDownloadServiceProvider{
    "audioDownloadServiceProvider", [](Container& c) { return std::make_shared<AudioDownloadService>(c); }};

QCoro::Task<bool> openCustomerServiceChatLink(Container& container, QString link)
{
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool https = scheme == QLatin1String("https") && !url.host().isEmpty();
    if (!url.isValid() || !(https || (!scheme.isEmpty() && AppConfig::chatLinkSchemes().contains(scheme)))) {
        log.w(QStringLiteral("[Share] the customer-service link is not an https address; not opened"));
        co_return false;
    }
    std::shared_ptr<UrlLauncher> launcher = container.read(urlLauncherProvider);
    QCoro::Task<bool> opening = launcher->openUrl(url);
    co_return co_await std::move(opening);
}

} // namespace vemora
