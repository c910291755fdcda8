#pragma once

#include "shared/models/json_fields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace vemora {

// The paging block of a paged list answer.
struct CursorPagination {
    QString type = QStringLiteral("cursor");
    int pageSize = 20;
    // None when there are no further pages (a missing, null or empty cursor).
    std::optional<QString> nextCursor;

    bool operator==(const CursorPagination&) const = default;

    bool hasMore() const { return nextCursor.has_value(); }

    static CursorPagination fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

size_t qHash(const CursorPagination& p, size_t seed = 0);

inline constexpr int kDefaultPageSize = 20;

// The query of a page: "page_size", and "next_cursor" only when a non-empty
// cursor of the previous page is held (the first page goes without).
QUrlQuery pageQuery(const std::optional<QString>& cursor, int pageSize = kDefaultPageSize);

// Whether a paged answer must carry its "pagination" object.
enum class PagingBlock { optional, required };

// A paged answer {"data": [...], "pagination": {...}}; a missing "data" is an
// empty list, a missing "pagination" an empty block.
template<typename T>
struct PagedResponse {
    QList<T> data;
    CursorPagination pagination;

    bool operator==(const PagedResponse&) const = default;

    // `item` reads one element (and may throw for a malformed one).
    static PagedResponse fromJson(const QJsonObject& json, const std::function<T(const QJsonValue&)>& item);
    // Each element an object read by T::fromJson. With a required block, an
    // answer whose "pagination" is not an object is refused before the rest is read.
    static PagedResponse fromObjects(const QJsonObject& json, PagingBlock block = PagingBlock::optional);
};

// The answer form of a page: {"data": [each toJson()], "pagination": {...}}.
template<typename T>
QJsonObject pagedJson(const QList<T>& data, const CursorPagination& pagination)
{
    return {{QStringLiteral("data"), json::arrayOf(data)}, {QStringLiteral("pagination"), pagination.toJson()}};
}

// Raised for a paged answer of the wrong shape.
void throwPagedFormatError(const char* what);

template<typename T>
PagedResponse<T> PagedResponse<T>::fromJson(const QJsonObject& json, const std::function<T(const QJsonValue&)>& item)
{
    PagedResponse<T> page;
    const QJsonValue data = json.value(QStringLiteral("data"));
    if (!data.isUndefined() && !data.isNull()) {
        if (!data.isArray())
            throwPagedFormatError("\"data\" is not a list");
        for (const QJsonValue& v : data.toArray())
            page.data.append(item(v));
    }
    const QJsonValue pagination = json.value(QStringLiteral("pagination"));
    if (!pagination.isUndefined() && !pagination.isNull()) {
        if (!pagination.isObject())
            throwPagedFormatError("\"pagination\" is not an object");
        page.pagination = CursorPagination::fromJson(pagination.toObject());
    }
    return page;
}

template<typename T>
PagedResponse<T> PagedResponse<T>::fromObjects(const QJsonObject& json, PagingBlock block)
{
    if (block == PagingBlock::required && !json.value(QStringLiteral("pagination")).isObject())
        json::fail("pagination", "is missing");
    return fromJson(json, [](const QJsonValue& v) { return T::fromJson(json::elementObject(v, "data")); });
}

} // namespace vemora
