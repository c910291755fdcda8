/*
 * Supplies the row texts of a picked audio file and creates its record from a path. Size and
 * duration formatters return an empty text for values below 1, and the combined line uses that to
 * leave out what is unknown. The size is read from disk on each call, while the other texts come
 * from the stored song.
 */
#include "features/dubbing/models/local_music_file.h"

#include <QFileInfo>

#include <cmath>

namespace vemora {

QString formatFileSize(qint64 bytes)
{
    if (bytes < 1)
        return {};
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral("B");
    if (bytes < 1048576) {
        // Under 10 KB one decimal is kept even when it is zero: 2048 bytes give 2.0KB, while 12288
        // give 12KB.
        const double kb = bytes / 1024.0;
        return QString::number(kb, 'f', kb < 10 ? 1 : 0) + QStringLiteral("KB");
    }
    const double mb = bytes / 1048576.0;
    // Unlike kilobytes, whole megabytes drop the decimal: 3145728 bytes give 3MB and 3670016 give
    // 3.5MB.
    const bool decimal = mb < 10 && mb != std::floor(mb);
    return QString::number(mb, 'f', decimal ? 1 : 0) + QStringLiteral("MB");
}

QString formatDuration(qint64 milliseconds)
{
    if (milliseconds < 1)
        return {};
    // Parts of a second are cut off, not rounded: 187999 ms become 187 s and print as 03:07.
    // Minutes are not carried into hours, and 1 to 999 ms print as 00:00.
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString LocalMusicFile::title() const { return song.title.isEmpty() ? QStringLiteral("未知歌曲") : song.title; }

QString LocalMusicFile::artist() const { return song.artist.isEmpty() ? QStringLiteral("未知艺术家") : song.artist; }

qint64 LocalMusicFile::fileSize() const
{
    const QFileInfo info(song.uri);
    return info.exists() && info.isFile() ? info.size() : 0;
}

QString LocalMusicFile::formattedFileSize() const { return formatFileSize(fileSize()); }

QString LocalMusicFile::formattedDuration() const { return formatDuration(song.duration); }

QString LocalMusicFile::metadataText() const
{
    QStringList parts;
    // The artist has a fallback text and is never empty, so the line begins with it.
    for (const QString& p : {artist(), formattedDuration(), formattedFileSize()}) {
        if (!p.isEmpty())
            parts << p;
    }
    return parts.join(QStringLiteral("  "));
}

LocalMusicFile LocalMusicFile::fromPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The value types matter, because Song::fromMap throws on a number or text of the wrong type.
    // A leading dot is not taken as the start of an extension: ".mp3" stays whole, while "a.b.mp3"
    // becomes "a.b".
    QVariantMap map{{QStringLiteral("id"), 0},
                    {QStringLiteral("artist"), QString()},
                    {QStringLiteral("title"), dot > 0 ? name.left(dot) : name},
                    {QStringLiteral("album"), QString()},
                    {QStringLiteral("albumId"), 0},
                    {QStringLiteral("duration"), 0},
                    {QStringLiteral("uri"), path},
                    {QStringLiteral("albumArt"), QString()}};
    return LocalMusicFile{Song::fromMap(map), true};
}

} // namespace vemora
