/*
 * Downloads one http or https address to a file within a time limit. The body is written to a
 * ".part" file as it arrives and takes the final name only after a 2xx answer, so a failed
 * transfer leaves a file already at savePath untouched. Timeouts and write errors set a flag and
 * abort the reply, which brings the coroutine to the single place where the outcome is decided.
 */
#include "shared/features/share/plain_download.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace vemora {

bool isPlainDownloadAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QCoro::Task<PlainDownloadResult> plainDownload(QString url, QString savePath, std::chrono::milliseconds limit,
                                               std::function<void(qint64, qint64)> onProgress)
{
    using Outcome = PlainDownloadResult::Outcome;
    // Strict parsing makes a malformed address invalid instead of repairing it, so it is refused
    // below.
    const QUrl address(url, QUrl::StrictMode);
    if (!isPlainDownloadAddress(address))
        co_return PlainDownloadResult{Outcome::refused, std::nullopt, QStringLiteral("不支持的下载地址")};

    QDir().mkpath(QFileInfo(savePath).absolutePath());
    const QString partPath = savePath + QStringLiteral(".part");
    QFile::remove(partPath);
    // Shared with the readyRead handler, as is each flag below, so they last as long as either
    // side uses them.
    auto part = std::make_shared<QFile>(partPath);
    if (!part->open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return PlainDownloadResult{Outcome::failed, std::nullopt, part->errorString()};

    // A client of its own: no base address, no headers of the API client.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(address);
    // Follows redirects from http to https but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager->get(request);
    auto writeFailed = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, part, writeFailed] {
        const QByteArray bytes = reply->readAll();
        if (*writeFailed)
            return;
        if (part->write(bytes) != bytes.size()) {
            *writeFailed = true;
            // abort() emits finished before it returns, so the flag has to be set by then.
            reply->abort();
        }
    });
    if (onProgress)
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, onProgress);
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // Started once and not restarted on progress, so it limits the whole transfer and not just a
    // stall.
    limitTimer.start(limit);

    if (!reply->isFinished())
        co_await reply;
    limitTimer.stop();
    // The end is seen inside the reply's (or the timer's) own signal: go on
    // from a fresh turn of the event loop.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // What is still buffered (the last readyRead may not have run).
    if (!*writeFailed && reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        *writeFailed = part->write(rest) != rest.size();
    }
    // Read before close(), which clears the error text.
    const QString writeError = part->errorString();
    part->close();

    PlainDownloadResult result;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusValue.isValid())
        result.status = statusValue.toInt();
    // The flags are tested before the reply's error: both cases abort the reply, which would
    // otherwise be reported as a cancelled operation.
    if (*timedOut) {
        result.outcome = Outcome::timedOut;
        result.message = QStringLiteral("下载超时");
    } else if (*writeFailed) {
        result.outcome = Outcome::failed;
        result.message = writeError;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.outcome = Outcome::failed;
        result.message = reply->errorString();
    } else if (!result.status || *result.status < 200 || *result.status > 299) {
        // A missing status fails as well and is shown as "HTTP 0".
        result.outcome = Outcome::failed;
        result.message = QStringLiteral("HTTP %1").arg(result.status.value_or(0));
    } else {
        // QFile::rename does not overwrite, so an older file has to go first.
        QFile::remove(savePath);
        if (QFile::rename(partPath, savePath))
            result.outcome = Outcome::saved;
        else
            result.message = QStringLiteral("无法保存下载的文件");
    }
    // The manager is the reply's parent. Releasing it below keeps the unique_ptr from destroying
    // both when the coroutine ends.
    reply->deleteLater();
    // The manager goes once the reply is gone.
    QObject::connect(reply, &QObject::destroyed, manager.release(), &QObject::deleteLater);
    // Clears the partial file after a failure; after a successful rename there is nothing at this
    // path.
    QFile::remove(partPath);
    co_return result;
}

} // namespace vemora
