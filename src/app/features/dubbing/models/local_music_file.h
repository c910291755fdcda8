#pragma once

#include "features/dubbing/models/song.h"

#include <QString>

namespace vemora {

// One picked file on the upload page, with the texts of its row.
struct LocalMusicFile {
    Song song;
    bool isSelected = true;

    // The song's title, or "未知歌曲".
    QString title() const;
    // The song's artist, or "未知艺术家".
    QString artist() const;
    // The file's length now, 0 when it cannot be read.
    qint64 fileSize() const;
    QString formattedFileSize() const;
    QString formattedDuration() const;
    // Artist, duration and size, the empty ones left out, two spaces apart.
    QString metadataText() const;

    // The picked file at `path`, its title the file name without folder and extension.
    static LocalMusicFile fromPath(const QString& path);
};

// "512B", "9.5KB", "2.0KB", "12KB", "3.2MB", "3MB", "12MB"; empty under 1 byte.
QString formatFileSize(qint64 bytes);
// "03:07", "125:00"; empty under 1 ms.
QString formatDuration(qint64 milliseconds);

} // namespace vemora
