#pragma once

#include <QString>

#include <chrono>

namespace vemora {

// Formatting helpers for positions, time stamps and sizes.
class StringUtils {
public:
    // "m:ss" for a player position or length: whole minutes (not wrapped at 60),
    // then the whole seconds as two digits; zero or less gives "0:00".
    static QString durationToText(std::chrono::milliseconds duration);

    // An ISO-8601 time stamp shown in local time as "yyyy-MM-dd HH:mm"; a text
    // that does not parse gives the empty text.
    static QString timeFormat(const QString& text);

    // A byte count as megabytes with one decimal, followed by "M".
    static QString capacity(qint64 bytes);
};

} // namespace vemora
