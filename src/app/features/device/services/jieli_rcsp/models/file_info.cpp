/*
 * Decodes folder-listing bytes into entries and gives entries and pages a text form. parseAll
 * walks the buffer, moving on by the size parseOne reports, and keeps what it has read when an
 * incomplete entry stops it.
 */
#include "features/device/services/jieli_rcsp/models/file_info.h"

namespace vemora::rcsp {

QString FileInfo::toString() const
{
    return QStringLiteral("FileInfo(%1: %2, cluster=%3)")
        .arg(isFile ? QStringLiteral("文件") : QStringLiteral("文件夹"), name, QString::number(cluster));
}

std::optional<FileInfo::Parsed> FileInfo::parseOne(const QByteArray& bytes, qsizetype index)
{
    // An entry has an 8-byte header whose last byte is the name length, so the header must be
    // complete before that length is read.
    if (index < 0 || bytes.size() - index < 8)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + index;
    const int n = p[7];
    if (bytes.size() - index < 8 + n)
        return std::nullopt;

    // Bit 0 marks a file, bit 1 a one-byte name encoding, and bits 2 to 6 the storage index: 0x0D
    // is a file with a two-byte name on storage 3.
    const unsigned flags = p[0];
    FileInfo info;
    info.isFile = (flags & 0x01) != 0;
    info.devIndex = int((flags >> 2) & 0x1F);
    // The cluster is big-endian, unlike the little-endian name units below.
    info.cluster = (std::uint32_t(p[1]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 8) | p[4];

    const unsigned char* name = p + 8;
    if ((flags & 0x02) == 0) {
        QString text;
        // An odd last byte is ignored, and a zero unit ends the name.
        for (int i = 0; i + 1 < n; i += 2) {
            const char16_t unit = char16_t(name[i] | (name[i + 1] << 8));
            if (unit == 0)
                break;
            text.append(QChar(unit));
        }
        info.name = text;
    } else {
        QString text;
        text.reserve(n);
        // Zero bytes are skipped here and do not end the name.
        for (int i = 0; i < n; ++i) {
            if (name[i] != 0)
                text.append(QChar(char16_t(name[i])));
        }
        info.name = text;
    }
    return Parsed{std::move(info), 8 + n};
}

QList<FileInfo> FileInfo::parseAll(const QByteArray& bytes)
{
    QList<FileInfo> entries;
    qsizetype index = 0;
    while (auto parsed = parseOne(bytes, index)) {
        entries.append(parsed->info);
        index += parsed->size;
    }
    return entries;
}

QString FileBrowseResult::toString() const
{
    return QStringLiteral("FileBrowseResult(files=%1, isEnd=%2, offset=%3)")
        .arg(QString::number(files.size()), isEnd ? QStringLiteral("true") : QStringLiteral("false"),
             QString::number(offset));
}

} // namespace vemora::rcsp
