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

// Replaces `target` by a copy of `source`; the error's text on failure.
std::optional<QString> replaceWithCopy(const QString& source, const QString& target)
{
    if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath())
        return std::nullopt;
    if (QFileInfo::exists(target) && !QFile::remove(target))
        return QStringLiteral("无法替换 ") + target;
    QFile file(source);
    if (!file.copy(target))
        return file.errorString();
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
    const QString partPath = savePath + QStringLiteral(".part");
    QFile::remove(partPath);
    QFile part(partPath);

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
        if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            stream->cancel(QStringLiteral("write failed"));
            outcome = AudioDownloadOutcome{std::nullopt, part.errorString()};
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
            part.close();
            // The end of a body is seen inside the reply's own signal: go on
            // from a fresh turn of the event loop.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (writeFailed) {
                stream->cancel(QStringLiteral("write failed"));
                outcome = AudioDownloadOutcome{std::nullopt, part.errorString()};
            } else if (stream->failure()) {
                outcome = AudioDownloadOutcome{std::nullopt, stream->failure()->message()};
            } else {
                outcome = AudioDownloadOutcome{stream->statusCode(), {}};
            }
        }
    } catch (const HttpFailure& failure) {
        outcome = AudioDownloadOutcome{std::nullopt, failure.message()};
    }
    if (part.isOpen())
        part.close();
    // Only a complete answer with 200 becomes the file; anything else leaves none.
    if (outcome->status == 200) {
        QFile::remove(savePath);
        if (!QFile::rename(partPath, savePath))
            outcome = AudioDownloadOutcome{std::nullopt, QStringLiteral("无法保存下载的文件")};
    }
    QFile::remove(partPath);
    co_return *outcome;
}

QCoro::Task<bool> AudioDownloadService::downloadToLocal(ExportPresenter present, QString audioUrl, QString fileName)
{
    auto toast = m_container.read(toastServiceProvider);
    const QString cache = cachePath(audioUrl);
    const std::optional<bool> answer = co_await present(audioUrl, cache);
    if (answer != true) {
        toast->show(kDownloadFailed);
        co_return false;
    }

    auto selector = m_container.read(fileSelectorProvider);
    std::optional<QString> target;
    std::optional<QString> error;
    try {
        target = co_await selector->saveFile(QStringLiteral("保存音频文件"), fileName);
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

QCoro::Task<std::optional<QString>> AudioDownloadService::downloadForShare(ExportPresenter present, QString audioUrl,
                                                                           QString name)
{
    const QString cache = cachePath(audioUrl);
    const std::optional<bool> answer = co_await present(audioUrl, cache);
    if (answer != true)
        co_return std::nullopt;
    const QString target = FileUtil::downloadCachePath(name);
    if (const auto error = replaceWithCopy(cache, target)) {
        log.w(QStringLiteral("[Download] copy for sending failed: ") + *error);
        co_return std::nullopt;
    }
    co_return target;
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
