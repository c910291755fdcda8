/*
 * Reads a song from a loosely typed map through two helpers, one for integers and one for texts.
 * Both give a default for a missing entry and throw for an entry of the wrong type, so a bad map
 * yields no half-filled song.
 */
#include "features/dubbing/models/song.h"

#include <stdexcept>

namespace vemora {

namespace {
bool absent(const QVariant& v) { return !v.isValid() || v.isNull(); }

qint64 intEntry(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QLatin1String(key));
    if (absent(v))
        return 0;
    // The stored type is checked before converting, since toLongLong would also accept a text such
    // as "3" or a double. Both of those throw here.
    const int type = v.typeId();
    if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt
        && type != QMetaType::ULongLong)
        throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
    return v.toLongLong();
}

QString textEntry(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QLatin1String(key));
    if (absent(v))
        return {};
    if (v.typeId() != QMetaType::QString)
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return v.toString();
}
} // namespace

Song Song::fromMap(const QVariantMap& map)
{
    Song s;
    s.id = intEntry(map, "id");
    s.artist = textEntry(map, "artist");
    s.title = textEntry(map, "title");
    s.album = textEntry(map, "album");
    s.albumId = intEntry(map, "albumId");
    s.duration = intEntry(map, "duration");
    s.uri = textEntry(map, "uri");
    s.albumArt = textEntry(map, "albumArt");
    return s;
}

} // namespace vemora
