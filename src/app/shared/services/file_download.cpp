#include "shared/services/file_download.h"

#include "platform/mpeg_audio_frame.h"
#include "shared/core/cancel_token.h"
#include "shared/core/http_transport.h"
#include "utils/logger.h"
#include "utils/next_signal.h"
#include "utils/web_url.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>

namespace vemora {

namespace {

using Outcome = FileDownloadResult::Outcome;

FileDownloadResult refusedAddress()
{
    FileDownloadResult result;
    result.outcome = Outcome::refused;
    result.message = QStringLiteral("不支持的下载地址");
    return result;
}

const QString kTooLarge = QStringLiteral("文件过大，已停止下载");

void setDiskFault(FileDownloadResult& result, const QString& path, const QString& error)
{
    result.outcome = Outcome::failed;
    result.complete = false;
    result.diskFault = true;
    result.message = diskFaultText(path, error);
}

const QString kNotAudio = QStringLiteral("下载文件失败");

// The longest mark looked for: "RIFF", the length and "WAVE".
constexpr qsizetype kSniffBytes = 12;

// A type that names text: a page, a JSON or XML document, plain text.
bool textualType(const QByteArray& contentType)
{
    const qsizetype parameters = contentType.indexOf(';');
    const QByteArray type = (parameters < 0 ? contentType : contentType.left(parameters)).trimmed().toLower();
    const qsizetype slash = type.indexOf('/');
    if (slash < 0)
        return false;
    const QByteArray top = type.left(slash);
    const QByteArray sub = type.mid(slash + 1);
    return top == "text" || sub == "json" || sub.endsWith("+json") || sub == "xml" || sub.endsWith("+xml");
}

// Whether a body beginning with `head` is audio the app plays: MP3 (an ID3
// tag, or an MPEG audio frame header as the audio engine takes it), Ogg,
// FLAC or RIFF/WAVE. None while the marks need more bytes and more may come.
std::optional<bool> startsAsAudio(const QByteArray& head, bool ended)
{
    if (head.size() < kSniffBytes && !ended)
        return std::nullopt;
    if (head.size() < 4)
        return false;
    if (head.startsWith("ID3") || head.startsWith("OggS") || head.startsWith("fLaC"))
        return true;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WAVE")
        return true;
    return isMpegAudioFrameHeader(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size()));
}

// One line for a refused answer; the address without its query, fragment or
// user part (a signed address carries its credential there).
void logNotAudio(const QString& url, const QByteArray& type, qint64 received)
{
    const QString address =
        QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
    const QString shownType = type.trimmed().isEmpty() ? QStringLiteral("none")
                                                       : QString::fromLatin1(type.trimmed().left(80));
    log.w(QStringLiteral("[Download] an answer that is no audio refused (type %1, %2 bytes seen): %3")
              .arg(shownType, QString::number(received), address));
}

} // namespace

bool isAudioFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return startsAsAudio(file.read(kSniffBytes), true).value_or(false);
}

QString diskFaultText(const QString& path, const QString& error)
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

FileDownloader::FileDownloader()
    : m_transport(new HttpTransport(QString(), TransportTimeouts{10000, 10000, 30000}, HeaderList{}))
{
    // Files sit behind content servers that redirect elsewhere; nothing here
    // carries a credential, so any redirect that stays as safe is followed.
    m_transport->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Replies of the client may still be on their way out: it goes after them.
FileDownloader::~FileDownloader() { m_transport->deleteLater(); }

QCoro::Task<FileDownloadResult> FileDownloader::download(QString url, QString savePath, FileDownloadOptions options)
{
    if (!isValidWebUrl(url)) {
        log.w(QStringLiteral("[Download] refused an address that is not a web address"));
        co_return refusedAddress();
    }
    QDir().mkpath(QFileInfo(savePath).absolutePath());
    QSaveFile file(savePath);

    // The request's own token: the caller's cancels it, and so does the time limit.
    const std::shared_ptr<CancelToken> cancel = CancelToken::create();
    if (options.cancel) {
        CancelToken* own = cancel.get();
        QObject::connect(options.cancel.get(), &CancelToken::cancelled, own,
                         [own](const QString& reason) { own->cancel(reason); });
        if (options.cancel->isCancelled())
            cancel->cancel(options.cancel->reason());
    }
    auto timedOut = std::make_shared<bool>(false);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, cancel.get(), [cancel, timedOut] {
        *timedOut = true;
        cancel->cancel(QStringLiteral("下载超时"));
    });
    if (options.limit)
        limit.start(*options.limit);

    FileDownloadResult result;
    try {
        HttpRequestInfo request = m_transport->prepare("GET", url);
        request.streamed = true;
        const TransportResult answer = co_await m_transport->send(request, cancel);
        const std::shared_ptr<ApiStream> stream = answer.stream;
        if (!stream) { // a body that never came as a stream is no file
            log.w(QStringLiteral("[Download] an answer without its body refused"));
            throw HttpFailure(HttpFailureKind::unknown, request, answer.response, std::nullopt, QString());
        }
        result.status = stream->statusCode();
        bool lengthOk = false;
        const qint64 announced = answer.response.header("Content-Length").trimmed().toLongLong(&lengthOk);
        const qint64 total = lengthOk && announced >= 0 ? announced : -1;
        // An uncompressed body is bounded by its announced length as well; a
        // compressed one only by the cap (its length counts the wire's bytes).
        const QByteArray encoding = answer.response.header("Content-Encoding").trimmed().toLower();
        const bool plain = encoding.isEmpty() || encoding == "identity";
        qint64 bound = options.maxBytes > 0 ? options.maxBytes : -1; // -1: none
        if (plain && total >= 0 && (bound < 0 || total < bound))
            bound = total;
        // Audio asked for: a 200 is looked at before it becomes a file.
        const bool sniff = options.content == DownloadContent::audio && result.status == 200;
        const QByteArray type = answer.response.header("Content-Type");
        if (options.maxBytes > 0 && total > options.maxBytes) {
            log.w(QStringLiteral("[Download] an answer announcing %1 bytes refused").arg(total));
            stream->cancel(kTooLarge);
            result.message = kTooLarge;
            result.tooLarge = true;
        } else if (sniff && textualType(type)) {
            logNotAudio(url, type, 0);
            stream->cancel(kNotAudio);
            result.message = kNotAudio;
            result.notAudio = true;
        } else if (!file.open(QIODevice::WriteOnly)) {
            stream->cancel(QStringLiteral("write failed"));
            setDiskFault(result, savePath, file.errorString());
        } else {
            qint64 received = 0;
            bool writeFailed = false;
            bool tooLarge = false;
            // The first bytes, held until they show whether the body is audio
            // (only when audio was asked for); then written as any others.
            QByteArray head;
            std::optional<bool> isAudio; // none: not known yet
            if (!sniff)
                isAudio = true;
            while (!stream->atEnd() && !writeFailed && !tooLarge && isAudio != false) {
                if (stream->hasAvailable()) {
                    QByteArray bytes = stream->takeAvailable();
                    received += bytes.size();
                    // Refused before the piece that passes the limit reaches the disk.
                    tooLarge = bound >= 0 && received > bound;
                    if (tooLarge) {
                        stream->cancel(kTooLarge);
                        break;
                    }
                    if (!isAudio.has_value()) {
                        head += bytes;
                        isAudio = startsAsAudio(head, false);
                        if (isAudio == false) {
                            stream->cancel(kNotAudio);
                            break;
                        }
                        bytes = isAudio.has_value() ? std::exchange(head, QByteArray()) : QByteArray();
                    }
                    writeFailed = file.write(bytes) != bytes.size();
                    if (options.onProgress)
                        options.onProgress(received, total);
                } else {
                    co_await nextSignal(stream.get(), &ApiStream::updated);
                }
            }
            // The end of a body is seen inside the reply's own signal: go on
            // from a fresh turn of the event loop.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // A whole body shorter than the marks: what there is decides.
            if (!isAudio.has_value() && !tooLarge && !writeFailed && !stream->failure()) {
                isAudio = startsAsAudio(head, true);
                if (*isAudio)
                    writeFailed = file.write(head) != head.size();
            }
            if (tooLarge) {
                log.w(QStringLiteral("[Download] an answer larger than %1 bytes refused").arg(bound));
                result.message = kTooLarge;
                result.tooLarge = true;
            } else if (writeFailed) {
                stream->cancel(QStringLiteral("write failed"));
                setDiskFault(result, savePath, file.errorString());
            } else if (isAudio == false) {
                logNotAudio(url, type, received);
                result.message = kNotAudio;
                result.notAudio = true;
            } else if (stream->failure()) {
                result.message = stream->failure()->message();
            } else {
                result.complete = true;
            }
        }
    } catch (const HttpFailure& failure) {
        result.message = failure.message();
        if (failure.response())
            result.status = failure.response()->statusCode;
    }
    limit.stop();

    // Only a complete answer with 200, written whole, becomes the file
    // (committing flushes the last bytes, which may not fit either);
    // anything else leaves none.
    if (result.complete && result.status == 200) {
        if (file.commit())
            result.outcome = Outcome::saved;
        else
            setDiskFault(result, savePath, file.errorString());
    } else {
        if (file.isOpen())
            file.cancelWriting();
        if (result.complete)
            result.message = QStringLiteral("HTTP %1").arg(result.status.value_or(0));
        else if (*timedOut && !result.diskFault) {
            result.outcome = Outcome::timedOut;
            result.message = QStringLiteral("下载超时");
        }
    }
    co_return result;
}

QCoro::Task<FileDownloadResult> plainDownload(QString url, QString savePath, std::chrono::milliseconds limit,
                                              std::function<void(qint64, qint64)> onProgress, DownloadContent content)
{
    FileDownloader downloader;
    FileDownloadOptions options;
    options.onProgress = std::move(onProgress);
    options.limit = limit;
    options.content = content;
    FileDownloadResult result = co_await downloader.download(std::move(url), std::move(savePath), std::move(options));
    // A refused status carries no text of the client's: name the status.
    if (!result.saved() && result.message.isEmpty())
        result.message = QStringLiteral("HTTP %1").arg(result.status.value_or(0));
    co_return result;
}

} // namespace vemora
