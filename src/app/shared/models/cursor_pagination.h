#pragma once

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

// A paged answer {"data": [...], "pagination": {...}}; a missing "data" is an
// empty list, a missing "pagination" an empty block.
template<typename T>
struct PagedResponse {
    QList<T> data;
    CursorPagination pagination;

    bool operator==(const PagedResponse&) const = default;

    // `item` reads one element (and may throw for a malformed one).
    static PagedResponse fromJson(const QJsonObject& json, const std::function<T(const QJsonValue&)>& item);
};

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

// The paging state of one list, as a feature's notifier keeps it: the cursor
// of the last page, whether there are more, and the guard that lets one
// load-more run at a time.
class CursorPager {
public:
    explicit CursorPager(int pageSize = kDefaultPageSize) : m_pageSize(pageSize) {}

    // Start over from the first page.
    void reset();
    // The query of the next page (the first page after reset()).
    QUrlQuery nextQuery() const { return pageQuery(m_cursor, m_pageSize); }
    // Takes the paging block of a page that arrived.
    void onPage(const CursorPagination& pagination);
    bool hasMore() const { return m_hasMore; }
    const std::optional<QString>& cursor() const { return m_cursor; }
    int pageSize() const { return m_pageSize; }

    // Load-more guard: begin() is false while a load-more runs or when there is
    // no next page; end() clears it whatever the outcome.
    bool beginLoadMore();
    void endLoadMore() { m_loadingMore = false; }
    bool isLoadingMore() const { return m_loadingMore; }

private:
    int m_pageSize;
    std::optional<QString> m_cursor;
    bool m_hasMore = true;
    bool m_loadingMore = false;
};

} // namespace vemora
