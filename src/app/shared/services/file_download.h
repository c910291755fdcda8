#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class CancelToken;
class HttpTransport;

// How a download to a file ended.
struct FileDownloadResult {
    enum class Outcome { saved, failed, timedOut, refused };
    Outcome outcome = Outcome::failed;
    // The answer's status, when one arrived (also for an answer cut off on the way).
    std::optional<int> status;
    // The whole answer arrived with a status the client accepts (2xx); it was
    // saved only when that status was 200 and the disk took it.
    bool complete = false;
    // Why it was not saved (empty when saved).
    QString message;
    // The failure was the disk's, not the network's; `message` says what the disk said.
    bool diskFault = false;
    // The body was larger than a download takes (see FileDownloadOptions::maxBytes).
    bool tooLarge = false;
    // The answer was refused as no audio (see DownloadContent::audio): a page,
    // a text or an empty body where a sound file was asked for.
    bool notAudio = false;

    bool saved() const { return outcome == Outcome::saved; }
};

// The largest file a download takes: far above any audio work, far below a
// disk filled by an answer that never ends.
inline constexpr qint64 kMaxDownloadBytes = 512LL * 1024 * 1024;

// What a download takes as its file.
enum class DownloadContent {
    any,
    // Only a sound file: an answer of a textual type (text, JSON, XML), or one
    // whose first bytes are no audio format the app plays (MP3, Ogg, FLAC,
    // RIFF/WAVE), is refused (failed, notAudio) and leaves no file. Decided on
    // the first bytes as they come.
    audio,
};

struct FileDownloadOptions {
    // (received, total); total is -1 when the answer does not announce it.
    std::function<void(qint64 received, qint64 total)> onProgress;
    std::shared_ptr<CancelToken> cancel;
    // A download that has not finished by then is aborted on the wire (timedOut).
    std::optional<std::chrono::milliseconds> limit;
    // A body that announces more, or grows past it (or, uncompressed, past the
    // length it announced), is refused (failed, with the too-large text) and
    // leaves no file. 0: no cap.
    qint64 maxBytes = kMaxDownloadBytes;
    DownloadContent content = DownloadContent::any;
};

// Downloads web addresses into files on a client of its own: no base address,
// none of the API client's headers, redirects followed while they stay as
// safe. The body goes to a temporary file beside the target, which replaces
// the target only after a complete answer with status 200 that was written
// whole (and, when audio is asked for, found to be audio); anything else
// leaves no file (and an older one as it was).
// Addresses other than http(s) with a host are refused without a request.
class FileDownloader {
public:
    FileDownloader();
    ~FileDownloader();
    FileDownloader(const FileDownloader&) = delete;
    FileDownloader& operator=(const FileDownloader&) = delete;

    // The default argument is value-initialised, not `= {}`: see tryApiCall.
    QCoro::Task<FileDownloadResult> download(QString url, QString savePath,
                                             FileDownloadOptions options = FileDownloadOptions());

private:
    HttpTransport* m_transport;
};

// One download on a client made for it alone, ended after `limit`.
QCoro::Task<FileDownloadResult> plainDownload(QString url, QString savePath, std::chrono::milliseconds limit,
                                              std::function<void(qint64 received, qint64 total)> onProgress = {},
                                              DownloadContent content = DownloadContent::any);

// What a failed write into `path` tells the user: no space left, or the file
// system's own reason.
QString diskFaultText(const QString& path, const QString& error);

// Whether the file at `path` begins as audio the app plays (as a download
// that takes only audio checks it). False when it cannot be read.
bool isAudioFile(const QString& path);

} // namespace vemora
