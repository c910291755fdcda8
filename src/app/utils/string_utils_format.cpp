/*
 * Turns durations, time stamps and byte counts into display text. parseIsoStamp does the reading
 * for both time stamp functions: it matches the whole trimmed input, checks date and time
 * separately and attaches the zone. timeFormat converts the result to local time, and
 * recordTimeText falls back to its raw input when that comes out empty.
 */
#include "utils/string_utils.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace vemora {

QString StringUtils::durationToText(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0)
        return QStringLiteral("0:00");
    // Integer division drops the remainder: 125999 ms gives 125 s, shown as "2:05".
    const qint64 totalSeconds = duration.count() / 1000;
    const qint64 minutes = totalSeconds / 60;
    const qint64 seconds = totalSeconds % 60;
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

namespace {

// Accepts the forms of an ISO-8601 stamp the backend sends: date and time
// separated by "T" or a space, optional fractions of a second (any number of
// digits), and an optional "Z" or numeric offset.
std::optional<QDateTime> parseIsoStamp(const QString& input)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = pattern.match(input.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    int msec = 0;
    // Short fractions are padded on the right, so "5" means 500 ms; digits past the third are cut
    // off, not rounded.
    if (!m.captured(7).isEmpty())
        msec = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(m.captured(4).isEmpty() ? 0 : m.captured(4).toInt(),
                     m.captured(5).isEmpty() ? 0 : m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), msec);
    if (!time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    // A stamp without a zone counts as local time already, so timeFormat's conversion does not
    // shift it.
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0)
        return QDateTime(date, time, Qt::UTC);
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    // The sign covers hours and minutes alike: "-03:30" gives -(3 * 3600 + 30 * 60) = -12600
    // seconds.
    return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
}

} // namespace

QString StringUtils::timeFormat(const QString& text)
{
    const auto parsed = parseIsoStamp(text);
    // The second check catches stamps that match the pattern but carry an offset QTimeZone
    // refuses, such as "+99:00".
    if (!parsed || !parsed->isValid())
        return {};
    return parsed->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString StringUtils::recordTimeText(const QString& text)
{
    const QString formatted = timeFormat(text);
    return formatted.isEmpty() ? text : formatted;
}

QString StringUtils::capacity(qint64 bytes)
{
    // For example, 1572864 bytes give "1.5M".
    const double megabytes = static_cast<double>(bytes) / 1048576.0;
    return QString::number(megabytes, 'f', 1) + QLatin1Char('M');
}

} // namespace vemora
