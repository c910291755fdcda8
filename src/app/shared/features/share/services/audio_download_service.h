#pragma once

#include "shared/providers/container.h"
#include "shared/services/file_download.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class CancelToken;

// What the download's progress dialog answers: true (downloaded with 200, or
// already there), false (another status), none (failed or closed); and, when
// the file could not be written, what the disk said (the dialog has shown it).
// `tooLarge`: the file was refused as larger than a download takes (the dialog
// has said so; it is no network fault).
struct ExportAnswer {
    std::optional<bool> downloaded;
    std::optional<QString> diskFault;
    bool tooLarge = false;
};

// A named copy of a downloaded file, or none: then `diskFault` is set when a
// disk could not take the file, with what the user is to be told (empty when
// the download's dialog has told it already); `tooLarge` when the file was
// refused as too large (the dialog has told it); neither, it was the network.
struct SharedCopy {
    std::optional<QString> path;
    std::optional<QString> diskFault;
    bool tooLarge = false;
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
    // Downloads `audioUrl` to `savePath` (see FileDownloader); only audio is
    // taken (DownloadContent::audio).
    QCoro::Task<FileDownloadResult> download(QString audioUrl, QString savePath, Progress onProgress,
                                             std::shared_ptr<CancelToken> cancel);

    // Into the cache, then through the save dialog; toasts what happened.
    // True when the file was saved.
    QCoro::Task<bool> downloadToLocal(ExportPresenter present, QString audioUrl, QString fileName);
    // Into the cache, then a copy named `name` beside it (an old one is
    // replaced). Shows no toast of its own.
    QCoro::Task<SharedCopy> downloadForShare(ExportPresenter present, QString audioUrl, QString name);

private:
    Container& m_container;
    FileDownloader m_downloader;
};

extern const Provider<AudioDownloadService> audioDownloadServiceProvider;

// Opens the customer-service chat link outside the application: https, or a
// scheme the build lists (AppConfig::chatLinkSchemes). Anything else opens
// nothing and answers false, as a refused opening does; otherwise the
// opener's answer, once it knows.
QCoro::Task<bool> openCustomerServiceChatLink(Container& container, QString link);

} // namespace vemora
