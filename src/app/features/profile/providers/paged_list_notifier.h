#pragma once

#include "shared/core/api_error.h"
#include "shared/core/api_result.h"
#include "shared/providers/notifier.h"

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
class PagedListNotifier : public StateNotifier<PagedListState<T>> {
public:
    struct Page {
        QList<T> data;
        std::optional<QString> nextCursor;
    };
    using Fetch = std::function<QCoro::Task<ApiResult<Page>>(std::optional<QString> cursor)>;
    using State = PagedListState<T>;
    using Loaded = PagedListLoaded<T>;

    explicit PagedListNotifier(Fetch fetch, State initial = PagedListLoading{})
        : StateNotifier<State>(std::move(initial)), m_fetch(std::move(fetch))
    {
    }

    // Shows the loading state, then the first page or the error.
    QCoro::Task<> load()
    {
        QPointer<Notifier> self(this);
        const int request = ++m_firstPageRequest;
        this->setState(PagedListLoading{});
        auto pending = m_fetch(std::nullopt);
        const ApiResult<Page> result = co_await std::move(pending);
        if (!self || request != m_firstPageRequest)
            co_return;
        if (result.isOk())
            applyFirstPage(result.value());
        else
            this->setState(PagedListError{listErrorText(result.error())});
    }

    // Appends the next page; does nothing unless loaded with more pages and
    // no next page underway. A failure only clears the flag.
    QCoro::Task<> loadMore()
    {
        const auto* loaded = std::get_if<Loaded>(&this->state());
        if (!loaded || !loaded->hasMore || loaded->isLoadingMore)
            co_return;
        QPointer<Notifier> self(this);
        const Loaded start = *loaded;
        const int list = m_listVersion;
        Loaded busy = start;
        busy.isLoadingMore = true;
        this->setState(busy);
        auto pending = m_fetch(start.nextCursor);
        const ApiResult<Page> result = co_await std::move(pending);
        if (!self || list != m_listVersion)
            co_return;
        if (result.isErr()) {
            this->setState(start);
            co_return;
        }
        Loaded next = start;
        next.items.append(result.value().data);
        next.nextCursor = result.value().nextCursor;
        next.hasMore = next.nextCursor.has_value();
        next.isLoadingMore = false;
        this->setState(next);
    }

    // Reads the first page again without a loading state; a failure changes
    // nothing. False when the read failed.
    QCoro::Task<bool> refresh()
    {
        QPointer<Notifier> self(this);
        const int request = ++m_firstPageRequest;
        auto pending = m_fetch(std::nullopt);
        const ApiResult<Page> result = co_await std::move(pending);
        if (!self || result.isErr())
            co_return false;
        // A later first-page read supersedes this answer; it still succeeded.
        if (request == m_firstPageRequest) {
            applyFirstPage(result.value());
            if (m_onRefreshed)
                m_onRefreshed();
        }
        co_return true;
    }

protected:
    // Runs after a refresh has put its first page on screen.
    void setOnRefreshed(std::function<void()> onRefreshed) { m_onRefreshed = std::move(onRefreshed); }

private:
    void applyFirstPage(const Page& page)
    {
        ++m_listVersion;
        Loaded loaded;
        loaded.items = page.data;
        loaded.nextCursor = page.nextCursor;
        loaded.hasMore = page.nextCursor.has_value();
        this->setState(loaded);
    }

    Fetch m_fetch;
    std::function<void()> m_onRefreshed;
    int m_firstPageRequest = 0;
    int m_listVersion = 0;
};

} // namespace vemora
