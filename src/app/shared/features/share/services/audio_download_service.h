#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class CancelToken;

// How one download to a file ended: completed with a status, or failed
// (transport failure, cancellation, an address that is not http(s), a file
// that could not be written) with the client's message, empty when it has
// none. `diskFault` marks a failure of the disk, not of the network.
struct AudioDownloadOutcome {
    std::optional<int> status;
    QString failureMessage;
    bool diskFault = false;

    bool completed() const { return status.has_value(); }
};

// What the download's progress dialog answers: true (downloaded with 200, or
// already there), false (another status), none (failed or closed); and, when
// the file could not be written, what the disk said (the dialog has shown it).
struct ExportAnswer {
    std::optional<bool> downloaded;
    std::optional<QString> diskFault;
};

// A named copy of a downloaded file, or none: then `diskFault` is set when a
// disk could not take the file, with what the user is to be told (empty when
// the download's dialog has told it already); unset, it was the network.
struct SharedCopy {
    std::optional<QString> path;
    std::optional<QString> diskFault;
};

// Downloads finished audio into the download cache, and from there into a
// file the user chooses or a named copy for the send page.
class AudioDownloadService {
public:
    // Shows the download's progress while it runs and answers as the export
    // dialog does. The UI's ExportDialog is one.
    using ExportPresenter = std::function<QCoro::Task<ExportAnswer>(QString audioUrl, QString savePath)>;
    using Progress = std::function<void(qint64 received, qint64 total)>; // total -1: unknown

    explicit AudioDownloadService(Container& container);
    ~AudioDownloadService();

    // The cache file's name: the address's SHA-256 as a decimal number, with ".mp3".
    static QString cacheFileName(const QString& audioUrl);
    static QString cachePath(const QString& audioUrl);
    // Only web addresses are downloaded.
    static bool isDownloadable(const QUrl& url);

    // Downloads `audioUrl` to `savePath` on a client of its own (no API
    // headers). The body goes to a temporary file beside it, which replaces
    // `savePath` only after a complete answer with status 200 that was
    // written whole; anything else leaves no file (and an older one as it was).
    QCoro::Task<AudioDownloadOutcome> download(QString audioUrl, QString savePath, Progress onProgress,
                                               std::shared_ptr<CancelToken> cancel);

    // Into the cache, then through the save dialog; toasts what happened.
    // True when the file was saved.
    QCoro::Task<bool> downloadToLocal(ExportPresenter present, QString audioUrl, QString fileName);
    // Into the cache, then a copy named `name` beside it (an old one is
    // replaced). Shows no toast of its own.
    QCoro::Task<SharedCopy> downloadForShare(ExportPresenter present, QString audioUrl, QString name);

    // What a failed write into `path` tells the user: no space left, or the
    // file system's own reason.
    static QString diskFaultText(const QString& path, const QString& error);

private:
    Container& m_container;
    // The client of the downloads: its own, without the API client's headers.
    std::unique_ptr<class HttpTransport> m_transport;
};

extern const Provider<AudioDownloadService> audioDownloadServiceProvider;

// Opens the customer-service chat link outside the application: https, or a
// scheme the build lists (AppConfig::chatLinkSchemes). Anything else opens
// nothing and answers false, as a refused opening does.
bool openCustomerServiceChatLink(Container& container, const QString& link);

} // namespace vemora
