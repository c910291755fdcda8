#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QUrl;

namespace vemora {

// How a plain download ended.
struct PlainDownloadResult {
    enum class Outcome { saved, failed, timedOut, refused };
    Outcome outcome = Outcome::failed;
    std::optional<int> status; // the HTTP status, when an answer arrived
    QString message;           // why it did not succeed (empty when saved)

    bool saved() const { return outcome == Outcome::saved; }
};

// Whether `url` is an address a plain download fetches: http or https with a host.
bool isPlainDownloadAddress(const QUrl& url);

// Downloads `url` into `savePath` on a network client of its own, carrying no
// API headers. The body goes to "<savePath>.part" and becomes `savePath` only
// after a complete answer with a 2xx status; anything else leaves no file at
// either path (an older file at `savePath` is left alone). A download that has
// not finished within `limit` is aborted on the wire and reported as timedOut.
// Addresses other than http(s) are refused without a request.
QCoro::Task<PlainDownloadResult> plainDownload(QString url, QString savePath, std::chrono::milliseconds limit,
                                               std::function<void(qint64 received, qint64 total)> onProgress = {});

} // namespace vemora
