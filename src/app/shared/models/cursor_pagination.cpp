/*
 * Reads the paging block of a list answer, writes it back, and builds the query for the next page.
 * The nextCursor that fromJson finds is what pageQuery takes for the following request; with none,
 * hasMore is false and the list ends. A value of the wrong type throws JsonFormatError, while
 * absent or null keys keep the struct's defaults.
 */
#include "shared/models/cursor_pagination.h"

#include <QUrl>

#include "shared/core/api_error.h"

#include <QHash>

namespace vemora {

CursorPagination CursorPagination::fromJson(const QJsonObject& source)
{
    // Works on a copy, as the source is const: an empty cursor becomes null here and so ends the
    // paging.
    QJsonObject json = source;
    if (json.value(QStringLiteral("next_cursor")) == QJsonValue(QString()))
        json.insert(QStringLiteral("next_cursor"), QJsonValue::Null);

    CursorPagination p;
    const QJsonValue type = json.value(QStringLiteral("type"));
    if (!type.isUndefined() && !type.isNull()) {
        if (!type.isString())
            throw JsonFormatError("\"type\" is not a string");
        p.type = type.toString();
    }
    const QJsonValue size = json.value(QStringLiteral("page_size"));
    if (!size.isUndefined() && !size.isNull()) {
        if (!size.isDouble())
            throw JsonFormatError("\"page_size\" is not a number");
        // Checked before converting: a value beyond int does not convert.
        const double d = size.toDouble();
        // Both bounds are exclusive and one past int's range: 2147483647.9 passes and truncates to
        // 2147483647, 2147483648 throws. The negated form refuses NaN too.
        if (!(d > -2147483649.0 && d < 2147483648.0))
            throw JsonFormatError("\"page_size\" is out of range");
        p.pageSize = int(d);
    }
    const QJsonValue cursor = json.value(QStringLiteral("next_cursor"));
    if (!cursor.isUndefined() && !cursor.isNull()) {
        if (!cursor.isString())
            throw JsonFormatError("\"next_cursor\" is not a string");
        p.nextCursor = cursor.toString();
    }
    return p;
}

QJsonObject CursorPagination::toJson() const
{
    return QJsonObject{{QStringLiteral("type"), type},
                       {QStringLiteral("page_size"), pageSize},
                       {QStringLiteral("next_cursor"), nextCursor ? QJsonValue(*nextCursor) : QJsonValue::Null}};
}

QString CursorPagination::toString() const
{
    return QStringLiteral("CursorPagination(type: ") + type + QStringLiteral(", pageSize: ")
        + QString::number(pageSize) + QStringLiteral(", nextCursor: ")
        + (nextCursor ? *nextCursor : QStringLiteral("null")) + QLatin1Char(')');
}

// Hashes has_value as well, so that no cursor and an empty one, unequal under operator==, are told
// apart.
size_t qHash(const CursorPagination& p, size_t seed)
{
    return qHashMulti(seed, p.type, p.pageSize, p.nextCursor.value_or(QString()), p.nextCursor.has_value());
}

QUrlQuery pageQuery(const std::optional<QString>& cursor, int pageSize)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page_size"), QString::number(pageSize));
    // The cursor is the server's opaque text: encoded whole, so "+", "&" or "%"
    // in it arrive as they were.
    if (cursor && !cursor->isEmpty())
        query.addQueryItem(QStringLiteral("next_cursor"), QString::fromLatin1(QUrl::toPercentEncoding(*cursor)));
    return query;
}

// PagedResponse::fromJson relies on this not returning: it would otherwise go on and read a "data"
// of the wrong type as an empty list.
void throwPagedFormatError(const char* what) { throw JsonFormatError(what); }

} // namespace vemora
