#pragma once

#include <QString>
#include <QVariantMap>

namespace vemora {

// One local audio file as the file picker describes it.
struct Song {
    qint64 id = 0;
    QString artist;
    QString title;
    QString album;
    qint64 albumId = 0;
    qint64 duration = 0; // milliseconds
    QString uri;         // the file's path
    QString albumArt;

    bool operator==(const Song&) const = default;

    // Missing or null entries take the defaults; a value of another type
    // throws std::invalid_argument.
    static Song fromMap(const QVariantMap& map);
};

} // namespace vemora
