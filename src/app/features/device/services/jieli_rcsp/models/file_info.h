#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace vemora::rcsp {

// One entry of a folder on the voice box. Entries are the same when cluster and
// storage index agree; name and kind are not compared.
struct FileInfo {
    QString name;
    bool isFile = false;
    std::uint32_t cluster = 0;
    int devIndex = 0;

    bool operator==(const FileInfo& other) const { return cluster == other.cluster && devIndex == other.devIndex; }
    QString toString() const;

    struct Parsed;
    // The entry starting at `index` in listing bytes, with the bytes it occupies.
    static std::optional<Parsed> parseOne(const QByteArray& bytes, qsizetype index);
    // Every entry of a listing buffer, read one after another until one is incomplete.
    static QList<FileInfo> parseAll(const QByteArray& bytes);
};

struct FileInfo::Parsed {
    FileInfo info;
    qsizetype size = 0;
};

inline size_t qHash(const FileInfo& info, size_t seed = 0)
{
    return ::qHash(info.cluster, seed) ^ ::qHash(info.devIndex, seed);
}

// One page of a folder listing.
struct FileBrowseResult {
    QList<FileInfo> files;
    bool isEnd = false;
    int offset = 1;

    bool operator==(const FileBrowseResult&) const = default;
    QString toString() const;
};

} // namespace vemora::rcsp

template<>
struct std::hash<vemora::rcsp::FileInfo> {
    size_t operator()(const vemora::rcsp::FileInfo& f) const noexcept
    {
        return std::hash<std::uint32_t>()(f.cluster) ^ std::hash<int>()(f.devIndex);
    }
};
