#pragma once

#include "shared/core/api_error.h"
#include "shared/core/api_result.h"
#include "shared/providers/paged_list.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace vemora {

// The states of one of the account's paged lists (packages, consumption,
// order records).
struct PagedListInitial {
    bool operator==(const PagedListInitial&) const = default;
};
struct PagedListLoading {
    bool operator==(const PagedListLoading&) const = default;
};
template<typename T>
struct PagedListLoaded {
    QList<T> items;
    bool hasMore = false; // exactly when nextCursor is set
    std::optional<QString> nextCursor;
    bool isLoadingMore = false;
    bool operator==(const PagedListLoaded&) const = default;
};
struct PagedListError {
    QString message;
    bool operator==(const PagedListError&) const = default;
};

template<typename T>
using PagedListState = std::variant<PagedListInitial, PagedListLoading, PagedListLoaded<T>, PagedListError>;

// An error as a list shows it: its own message, else its kind's default text.
inline QString listErrorText(const ApiError& error)
{
    return error.message().value_or(api_error_type::defaultMessage(error.type()));
}

// A list read 20 rows a page with the cursor of the previous page.
//
// First-page reads (load, refresh) and next-page reads run unserialised; an
// answer is only taken while it still fits: a first page only when no later
// first-page read has started, a next page only when no first page has landed
// since it started (it would otherwise be appended to a list it does not
// continue). Dropped answers change nothing.
template<typename T>
class PagedListNotifier
    : public PagedList<PagedListState<T>, PagedListLoading, PagedListError, PagedListLoaded<T>, &PagedListLoaded<T>::items> {
    using Base = PagedList<PagedListState<T>, PagedListLoading, PagedListError, PagedListLoaded<T>, &PagedListLoaded<T>::items>;

public:
    using Page = ListPage<T>;
    using Fetch = std::function<QCoro::Task<ApiResult<Page>>(std::optional<QString> cursor)>;
    using State = PagedListState<T>;
    using Loaded = PagedListLoaded<T>;

    explicit PagedListNotifier(Fetch fetch, State initial = PagedListLoading{})
        : Base(std::move(initial)), m_fetch(std::move(fetch))
    {
    }

    // Shows the loading state, then the first page or the error.
    QCoro::Task<> load() { co_await this->readFirstPage(FirstPageLoading::always, FirstPageError::show); }

    // Appends the next page; does nothing unless loaded with more pages and
    // no next page underway. A failure only clears the flag.
    QCoro::Task<> loadMore() { return this->readNextPage(); }

    // Reads the first page again without a loading state; a failure changes
    // nothing. False when the read failed (a later first-page read may
    // supersede a successful one; it still succeeded).
    QCoro::Task<bool> refresh()
    {
        QPointer<Notifier> self(this);
        const FirstPageAnswer answer = co_await this->readFirstPage(FirstPageLoading::none, FirstPageError::keep);
        if (self && answer == FirstPageAnswer::shown && m_onRefreshed)
            m_onRefreshed();
        co_return answer != FirstPageAnswer::failed;
    }

protected:
    // Runs after a refresh has put its first page on screen.
    void setOnRefreshed(std::function<void()> onRefreshed) { m_onRefreshed = std::move(onRefreshed); }

    QCoro::Task<ApiResult<Page>> fetchPage(std::optional<QString> cursor) override { return m_fetch(std::move(cursor)); }

private:
    Fetch m_fetch;
    std::function<void()> m_onRefreshed;
};

} // namespace vemora
