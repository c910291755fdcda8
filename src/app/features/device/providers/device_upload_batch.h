#pragma once

#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"
#include "features/profile/models/work.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vemora {

class TransferProgressValues;

// How a batch of uploads to a voice box ended.
struct DeviceUploadOutcome {
    int succeeded = 0;
    int failed = 0;
    // A downloaded work did not fit the free space: the batch stopped there.
    bool storageFull = false;

    // "全部上传成功（n 个）" or "上传完成：成功 a 个，失败 b 个".
    QString summary() const;
};

// A file's size in KB, rounded up (0 bytes need 0 KB).
qint64 sizeInKb(qint64 bytes);

// The local file name a work's audio is saved under for the upload: the name
// reduced to a bare file name (so it stays inside its folder) plus ".mp3".
QString workLocalFileName(const QString& name, int position);
// The name the work gets on the box and in the progress dialog: its name, or
// "音频" + position when it has none, plus ".mp3".
QString workDeviceFileName(const QString& name, int position);

// Puts finished works on the box one after another: each work's audio is
// fetched into a fresh folder "device_upload…" in the system's temporary
// directory (removed after the work), checked against the running free space
// (none: no check) and uploaded. A work without a web audio address or whose
// download leaves no file counts as one failure; a download error, a
// download past `downloadLimit`, or a failed upload fail this work and every
// later one and end the batch. `progress` (may be gone) follows each step.
QCoro::Task<DeviceUploadOutcome> uploadWorksToDevice(QPointer<rcsp::JieliRcspService> link, QList<Work> works,
                                                     std::optional<qint64> freeKb,
                                                     QPointer<TransferProgressValues> progress,
                                                     std::chrono::milliseconds downloadLimit);

// Uploads local files one after another under their own names; the first
// failure fails that file and every later one.
QCoro::Task<DeviceUploadOutcome> uploadLocalFilesToDevice(QPointer<rcsp::JieliRcspService> link, QStringList paths,
                                                          QPointer<TransferProgressValues> progress);

} // namespace vemora
