#pragma once

#include "shared/features/share/services/audio_download_service.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace vemora {

class Container;

// The download progress dialog: downloads an audio address to a file behind
// a small modal box ("下载中...", then received/total). The back gesture
// closes it and cancels the download.
class ExportDialog {
public:
    // True at once when `savePath` exists; otherwise true when the download
    // ended with 200, false with another status or an answer that is no
    // audio, none when it failed or was closed (a failure toasts the client's
    // message, or "加载出错"; a disk that could not take the file, what the
    // disk said).
    static QCoro::Task<ExportAnswer> show(QWidget* context, Container& container, QString audioUrl,
                                                 QString savePath);
    // show() bound to a view, for AudioDownloadService.
    static AudioDownloadService::ExportPresenter presenter(QWidget* context, Container& container);
};

} // namespace vemora
