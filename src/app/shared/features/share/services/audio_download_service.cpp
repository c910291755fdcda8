#include "shared/features/share/services/audio_download_service.h"

#include "config/app_config.h"
#include "platform/file_selector.h"
#include "shared/core/cancel_token.h"
#include "shared/core/http_transport.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/platform_services.h"
#include "shared/services/toast_service.h"
#include "utils/file_util.h"
#include "utils/logger.h"
#include "utils/next_signal.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

namespace vemora {

namespace {

const QString kDownloadFailed = QStringLiteral("下载文件失败,请确保网络畅通");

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
        return AudioDownloadService::diskFaultText(target, out.errorString());
    while (!in.atEnd()) {
        const QByteArray block = in.read(256 * 1024);
        if (block.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return in.errorString();
        }
        if (out.write(block) != block.size())
            return AudioDownloadService::diskFaultText(target, out.errorString());
    }
    if (!out.commit())
        return AudioDownloadService::diskFaultText(target, out.errorString());
    return std::nullopt;
}

} // namespace

AudioDownloadService::AudioDownloadService(Container& container)
    : m_container(container),
      m_transport(std::make_unique<HttpTransport>(QString(), TransportTimeouts{10000, 10000, 30000}, HeaderList{}))
{
    // Files sit behind content servers that redirect elsewhere; nothing here
    // carries a credential, so any redirect that stays as safe is followed.
    m_transport->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

AudioDownloadService::~AudioDownloadService() = default;

QString AudioDownloadService::diskFaultText(const QString& path, const QString& error)
{
    QFileInfo info(path);
    QString folder = info.absolutePath();
    while (!QFileInfo::exists(folder) && folder != QFileInfo(folder).absolutePath())
        folder = QFileInfo(folder).absolutePath();
    const QStorageInfo storage(folder);
    // Less than a block left is a full disk, whatever the call reported.
    if (storage.isValid() && !storage.isReadOnly() && storage.bytesAvailable() < 64 * 1024)
        return QStringLiteral("磁盘空间不足，无法保存文件");
    return QStringLiteral("无法写入文件: ") + error;
}

QString AudioDownloadService::cacheFileName(const QString& audioUrl)
{
    return sha256Decimal(audioUrl) + QStringLiteral(".mp3");
}

QString AudioDownloadService::cachePath(const QString& audioUrl)
{
    return FileUtil::downloadCachePath(cacheFileName(audioUrl));
}

bool AudioDownloadService::isDownloadable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QCoro::Task<AudioDownloadOutcome> AudioDownloadService::download(QString audioUrl, QString savePath, Progress onProgress,
                                                                 std::shared_ptr<CancelToken> cancel)
{
    const QUrl url(audioUrl, QUrl::StrictMode);
    if (!isDownloadable(url)) {
        log.w(QStringLiteral("[Download] refused an address that is not a web address"));
        co_return AudioDownloadOutcome{std::nullopt, QStringLiteral("不支持的下载地址")};
    }
    QDir().mkpath(QFileInfo(savePath).absolutePath());
    QSaveFile part(savePath);

    HttpTransport* transport = m_transport.get();
    HttpRequestInfo request = transport->prepare("GET", audioUrl);
    request.streamed = true;
    std::optional<AudioDownloadOutcome> outcome;
    try {
        const TransportResult result = co_await transport->send(request, cancel);
        const std::shared_ptr<ApiStream> stream = result.stream;
        bool lengthOk = false;
        const qint64 announced = result.response.header("Content-Length").toLongLong(&lengthOk);
        const qint64 total = lengthOk ? announced : -1;
        if (!part.open(QIODevice::WriteOnly)) {
            stream->cancel(QStringLiteral("write failed"));
            outcome = AudioDownloadOutcome{std::nullopt, diskFaultText(savePath, part.errorString()), true};
        } else {
            qint64 received = 0;
            bool writeFailed = false;
            while (stream && !stream->atEnd() && !writeFailed) {
                if (stream->hasAvailable()) {
                    const QByteArray bytes = stream->takeAvailable();
                    writeFailed = part.write(bytes) != bytes.size();
                    received += bytes.size();
                    if (onProgress)
                        onProgress(received, total);
                } else {
                    co_await nextSignal(stream.get(), &ApiStream::updated);
                }
            }
            // The end of a body is seen inside the reply's own signal: go on
            // from a fresh turn of the event loop.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (writeFailed) {
                stream->cancel(QStringLiteral("write failed"));
                outcome = AudioDownloadOutcome{std::nullopt, diskFaultText(savePath, part.errorString()), true};
            } else if (stream->failure()) {
                outcome = AudioDownloadOutcome{std::nullopt, stream->failure()->message()};
            } else {
                outcome = AudioDownloadOutcome{stream->statusCode(), {}};
            }
        }
    } catch (const HttpFailure& failure) {
        outcome = AudioDownloadOutcome{std::nullopt, failure.message()};
    }
    // Only a complete answer with 200, written whole, becomes the file
    // (committing flushes the last bytes, which may not fit either);
    // anything else leaves none.
    if (outcome->status == 200 && part.isOpen()) {
        if (!part.commit())
            outcome = AudioDownloadOutcome{std::nullopt, diskFaultText(savePath, part.errorString()), true};
    } else if (part.isOpen()) {
        part.cancelWriting();
    }
    co_return *outcome;
}

QCoro::Task<bool> AudioDownloadService::downloadToLocal(ExportPresenter present, QString audioUrl, QString fileName)
{
    auto toast = m_container.read(toastServiceProvider);
    const QString cache = cachePath(audioUrl);
    const ExportAnswer answer = co_await present(audioUrl, cache);
    if (answer.downloaded != true) {
        // A disk that could not take the file is no network fault: the
        // dialog has said what the disk said.
        if (!answer.diskFault)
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

bool openCustomerServiceChatLink(Container& container, const QString& link)
{
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool https = scheme == QLatin1String("https") && !url.host().isEmpty();
    if (!url.isValid() || !(https || (!scheme.isEmpty() && AppConfig::chatLinkSchemes().contains(scheme)))) {
        log.w(QStringLiteral("[Share] the customer-service link is not an https address; not opened"));
        return false;
    }
    return container.read(urlLauncherProvider)->openUrl(url);
}

} // namespace vemora
