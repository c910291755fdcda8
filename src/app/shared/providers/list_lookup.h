#pragma once

#include "shared/core/api_result.h"
#include "shared/core/change_outcome.h"
#include "shared/providers/paged_list.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace vemora {

// What a look through a whole paged list found.
template<typename T>
struct ListLookup {
    std::optional<T> item; // the first row that matched
    bool complete = false; // every page was read: nothing found means none is listed

    // Whether a row matched; none when the list could not tell (a page could
    // not be read, or the list was too long to read whole).
    std::optional<bool> listed() const
    {
        if (item)
            return true;
        if (complete)
            return false;
        return std::nullopt;
    }
};

// Reads one page of a list: the first without a cursor, each next one with
// the cursor of the page before.
template<typename T>
using ListPageReader = std::function<QCoro::Task<ApiResult<ListPage<T>>>(std::optional<QString> cursor)>;

// A backend answer {data, pagination}, once it has come, as a list page.
template<typename T, typename Response>
QCoro::Task<ApiResult<ListPage<T>>> asListPage(QCoro::Task<ApiResult<Response>> reading)
{
    const ApiResult<Response> result = co_await std::move(reading);
    co_return toListPage<T>(result);
}

// Looks through a list, page after page, for the first row `match` takes:
// how a change whose answer was lost (a save, a delete) is settled from what
// the list shows. Stops at the first page that cannot be read, and after
// `maxPages`.
template<typename T>
QCoro::Task<ListLookup<T>> findListed(ListPageReader<T> readPage, std::function<bool(const T&)> match,
                                      int maxPages = 25)
{
    ListLookup<T> lookup;
    std::optional<QString> cursor;
    for (int page = 0; page < maxPages; ++page) {
        QCoro::Task<ApiResult<ListPage<T>>> reading = readPage(cursor);
        const ApiResult<ListPage<T>> result = co_await std::move(reading);
        if (result.isErr())
            co_return lookup;
        for (const T& row : result.value().data) {
            if (match(row)) {
                lookup.item = row;
                co_return lookup;
            }
        }
        cursor = result.value().nextCursor;
        if (!cursor) {
            lookup.complete = true;
            co_return lookup;
        }
    }
    co_return lookup;
}

// A deletion whose answer was lost, settled by whether the list still shows
// the item: gone is done, still there has failed, and a list that cannot
// tell leaves it unknown.
inline ChangeOutcome deletionOutcome(std::optional<bool> stillListed)
{
    if (!stillListed)
        return ChangeOutcome::unknown;
    return *stillListed ? ChangeOutcome::failed : ChangeOutcome::done;
}

} // namespace vemora
