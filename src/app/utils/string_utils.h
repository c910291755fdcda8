#pragma once

#include <QString>
#include <QStringView>

#include <chrono>

namespace vemora {

// Text helpers for scripts with pause and reading marks.
//
// A short break marker is "[d秒]" or "[d.秒]"/"[d.d秒]" with one integer digit;
// a long one has two or more integer digits. A phoneme marker is "[=", pinyin
// letters (possibly none), a tone digit 0..5, "]". All offsets count UTF-16
// code units.
class StringUtils
{
public:
    // The text ends with a short break marker.
    static bool endWithBreak(QStringView text);
    // The text ends with a long break marker.
    static bool endWithBreakLong(QStringView text);
    // The text ends with a phoneme marker.
    static bool endPhoneticize(QStringView text);
    // Index of the last "[", -1 when there is none.
    static int startIndex(QStringView text);

    // The script without short break markers and phoneme markers, with
    // whitespace normalised (the text the dubbing length counts).
    static QString getDubbingString(const QString& text);
    // The dubbing length: 0.3 per ASCII letter and 1 per other code unit of
    // getDubbingString, rounded half away from zero.
    static int getDubbingLengthSync(const QString& text);
    // The default work title: at most 10 code units of ideographs, ASCII
    // letters and digits, possibly empty.
    static QString getDubbingName(const QString& text);

    // Removes the short break and phoneme markers, in that order of patterns.
    static QString removeMarks(const QString& text);
    // A tool tip that shows `text` as it is: tips render anything that looks like markup.
    static QString plainToolTip(const QString& text);

    // "m:ss" for a player position or length: whole minutes (not wrapped at 60),
    // then the whole seconds as two digits; zero or less gives "0:00".
    static QString durationToText(std::chrono::milliseconds duration);
    // An ISO-8601 time stamp shown in local time as "yyyy-MM-dd HH:mm"; a text
    // that does not parse gives the empty text.
    static QString timeFormat(const QString& text);
    // The same local "yyyy-MM-dd HH:mm" for the time of a record; a text
    // that does not parse is returned as it is.
    static QString recordTimeText(const QString& text);
    // A byte count as megabytes with one decimal, followed by "M".
    static QString capacity(qint64 bytes);
};

} // namespace vemora
