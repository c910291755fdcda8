#pragma once

#include "shared/core/api_result.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vemora {

// One page as a paged list takes it: its rows and the cursor of the next one
// (none on the last page).
template<typename T>
struct ListPage {
    QList<T> data;
    std::optional<QString> nextCursor;
};

// A backend answer {data, pagination} as a page.
template<typename T, typename Response>
ApiResult<ListPage<T>> toListPage(const ApiResult<Response>& result)
{
    if (result.isErr())
        return ApiErr<ListPage<T>>{result.error()};
    return ApiOk<ListPage<T>>{ListPage<T>{result.value().data, result.value().pagination.nextCursor}};
}

// When a next page that arrives late no longer continues the list on screen.
enum class StalePageRule {
    // A first page has been shown since the next page was asked for.
    firstPageLanded,
    // A first page has been asked for since (shown or not), or the list was
    // dropped (dropAnswers).
    firstPageAsked,
};

// What a first-page read shows while it runs.
enum class FirstPageLoading {
    none,          // the state stays as it is until the answer
    always,        // the loading state
    unlessLoaded,  // the loading state, unless a list is on screen
};

// What a failed first-page read shows.
enum class FirstPageError {
    show,          // the error state
    unlessLoaded,  // the error state, unless a list is on screen
    keep,          // nothing changes
};

// How a first-page read ended.
enum class FirstPageAnswer {
    failed,
    dropped, // it succeeded, but a newer first page decides the list
    shown,
};

// The behaviour a paged list is built with.
struct PagedListRules {
    StalePageRule stalePage = StalePageRule::firstPageLanded;
    // Whether a next page that is dropped still ends the "loading more" of
    // the list on screen (when that list is still waiting for it).
    bool droppedPageEndsLoadingMore = false;
    // Whether a first-page read that shows no loading state (a quiet refresh)
    // drops the answers of the reads started before it. When not, it only
    // yields to later reads that do, and to dropAnswers.
    bool quietReadDropsOlder = true;
};

// A list read page by page with the cursor of the previous page, held as a
// `State` variant of `Loading`, `Error` (with a `message`) and `Loaded`
// (with the rows in `Loaded::*Rows`, `hasMore`, `nextCursor` and
// `isLoadingMore`); the state may hold further alternatives of its own.
// A flat state (`State` and `Loaded` the same struct, see FlatPagedList)
// always shows its list; `hasMore` may be left out (then a next cursor means
// more), and the subclass says how it shows loading, errors and a new first
// page.
//
// First-page reads and next-page reads run unserialised. A first-page answer
// is taken only while no later first-page read has started; a next-page
// answer only while it still continues the list on screen, as the rules'
// StalePageRule says. Dropped answers change nothing (but see
// droppedPageEndsLoadingMore). A next page is added to the list on screen,
// so changes made to it meanwhile stay; when no list is on screen it is
// added to the list it was asked for.
template<typename State, typename Loading, typename Error, typename Loaded, auto Rows>
class PagedList : public StateNotifier<State> {
public:
    using Item = typename std::remove_cvref_t<decltype(std::declval<Loaded&>().*Rows)>::value_type;
    using Page = ListPage<Item>;
    static constexpr bool kFlat = std::is_same_v<State, Loaded>;

protected:
    explicit PagedList(State initial, PagedListRules rules = {})
        : StateNotifier<State>(std::move(initial)), m_rules(rules)
    {
    }

    // Reads one page: the first one without a cursor.
    virtual QCoro::Task<ApiResult<Page>> fetchPage(std::optional<QString> cursor) = 0;
    // The rows of a page as the list keeps them (all of them by default).
    virtual QList<Item> rowsOf(const QList<Item>& page) const { return page; }
    // Runs when a first page is about to be shown.
    virtual void onFirstPageShown() {}
    // How the state shows a first-page read with a loading state, and a failed
    // one (a flat state overrides both).
    virtual void showLoading()
    {
        if constexpr (!kFlat)
            this->setState(Loading{});
    }
    virtual void showError(const ApiError& error)
    {
        if constexpr (!kFlat)
            this->setState(Error{error.toString()});
    }
    // What a first page's rows and cursor are written into (a flat state
    // starts from itself): `loading` is how that read began.
    virtual Loaded listForFirstPage(FirstPageLoading loading) const
    {
        Q_UNUSED(loading);
        return Loaded{};
    }
    // A next page failed: by default only "loading more" ends.
    virtual void onNextPageFailed(Loaded& list, const ApiError& error) const
    {
        Q_UNUSED(list);
        Q_UNUSED(error);
    }

    // The list on screen, if any (a flat state always has one).
    const Loaded* shownList() const
    {
        if constexpr (kFlat)
            return &this->state();
        else
            return std::get_if<Loaded>(&this->state());
    }

    QCoro::Task<FirstPageAnswer> readFirstPage(FirstPageLoading loading, FirstPageError onError)
    {
        QPointer<Notifier> self(this);
        const bool quiet = loading == FirstPageLoading::none;
        const quint64 asked = quiet && !m_rules.quietReadDropsOlder ? m_asked : ++m_asked;
        const bool loaded = shownList() != nullptr;
        if (loading == FirstPageLoading::always || (loading == FirstPageLoading::unlessLoaded && !loaded))
            showLoading();
        auto pending = fetchPage(std::nullopt);
        const ApiResult<Page> result = co_await std::move(pending);
        if (!self)
            co_return result.isOk() ? FirstPageAnswer::dropped : FirstPageAnswer::failed;
        if (asked != m_asked)
            co_return result.isOk() ? FirstPageAnswer::dropped : FirstPageAnswer::failed;
        if (result.isErr()) {
            const bool keep = onError == FirstPageError::keep
                || (onError == FirstPageError::unlessLoaded && shownList() != nullptr);
            if (!keep) {
                showError(result.error());
            } else if (m_nextPageDropped) {
                // The next page this list was waiting for was dropped for this
                // first page, which will not come: the list may load more again.
                if (const auto* current = shownList(); current && current->isLoadingMore) {
                    Loaded next = *current;
                    next.isLoadingMore = false;
                    this->setState(std::move(next));
                }
            }
            m_nextPageDropped = false;
            co_return FirstPageAnswer::failed;
        }
        onFirstPageShown();
        showFirstPage(result.value(), loading);
        co_return FirstPageAnswer::shown;
    }

    // Adds the next page; does nothing unless a list is on screen with more
    // pages and no next page underway. A failure only ends "loading more".
    QCoro::Task<> readNextPage()
    {
        const auto* loaded = shownList();
        if (!loaded || !hasMore(*loaded) || loaded->isLoadingMore)
            co_return;
        QPointer<Notifier> self(this);
        Loaded start = *loaded;
        const quint64 asked = m_asked;
        const quint64 landed = m_landed;
        Loaded busy = start;
        busy.isLoadingMore = true;
        this->setState(busy);
        auto pending = fetchPage(start.nextCursor);
        const ApiResult<Page> result = co_await std::move(pending);
        if (!self)
            co_return;
        const auto* current = shownList();
        const bool stale = m_rules.stalePage == StalePageRule::firstPageLanded ? landed != m_landed : asked != m_asked;
        if (stale) {
            if (m_rules.droppedPageEndsLoadingMore && current && current->isLoadingMore) {
                Loaded next = *current;
                next.isLoadingMore = false;
                this->setState(std::move(next));
            } else if (landed == m_landed && current && current->isLoadingMore) {
                // Still waiting on screen: the first page asked for ends it.
                m_nextPageDropped = true;
            }
            co_return;
        }
        Loaded next = current ? *current : start;
        next.isLoadingMore = false;
        if (result.isOk()) {
            (next.*Rows).append(rowsOf(result.value().data));
            setCursor(next, result.value().nextCursor);
        } else {
            onNextPageFailed(next, result.error());
        }
        this->setState(std::move(next));
    }

    // Answers of reads started before are dropped (a first page of them as
    // well as a next page).
    void dropAnswers()
    {
        ++m_asked;
        ++m_landed;
    }

private:
    static constexpr bool kHasMoreField = requires(Loaded& l) { l.hasMore = true; };

    static bool hasMore(const Loaded& list)
    {
        if constexpr (kHasMoreField)
            return list.hasMore;
        else
            return list.nextCursor.has_value();
    }

    static void setCursor(Loaded& list, std::optional<QString> cursor)
    {
        if constexpr (kHasMoreField)
            list.hasMore = cursor.has_value();
        list.nextCursor = std::move(cursor);
    }

    void showFirstPage(const Page& page, FirstPageLoading loading)
    {
        ++m_landed;
        m_nextPageDropped = false;
        Loaded loaded = listForFirstPage(loading);
        loaded.*Rows = rowsOf(page.data);
        setCursor(loaded, page.nextCursor);
        this->setState(std::move(loaded));
    }

    PagedListRules m_rules;
    quint64 m_asked = 0;  // first-page reads started
    quint64 m_landed = 0; // first pages shown
    bool m_nextPageDropped = false; // the list on screen waits for a dropped next page
};

// A paged list whose state is one struct: the rows and paging fields beside
// the list's own flags, with no loading or error alternatives.
template<typename State, auto Rows>
using FlatPagedList = PagedList<State, State, State, State, Rows>;

} // namespace vemora
