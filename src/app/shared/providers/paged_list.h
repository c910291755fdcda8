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
    dropped, // it succeeded, but a newer question decides the list
    shown,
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
// First-page reads and next-page reads run unserialised; which answers still
// count follows from what each read asks:
// - A first-page read with a loading state (FirstPageLoading::always or
//   unlessLoaded) asks a new question (a keyword, a load from scratch): the
//   answers of every read started before it are dropped, whether it succeeds
//   or fails. dropAnswers() does the same without a read.
// - A quiet first-page read (FirstPageLoading::none, a refresh) asks the same
//   question again and drops nothing by starting. Its page, like any first
//   page of the current question, is shown when it arrives (the last to
//   arrive decides); its failure takes nothing away, so a read started before
//   it still lands. A failure is not shown once a first page has been shown
//   since the read began: the list on screen is newer than the failure.
// - A next page is added only while it continues the list on screen: no first
//   page has been shown and no new question asked since it was asked for. It
//   is added to that list, so changes made to it meanwhile stay; when no list
//   is on screen (a quiet read showed its error) it is added to the list it
//   was asked for. A dropped next page still ends the "loading more" it
//   started when the list on screen waits for it, so the list can load more.
// Dropped answers change nothing else.
template<typename State, typename Loading, typename Error, typename Loaded, auto Rows>
class PagedList : public StateNotifier<State> {
public:
    using Item = typename std::remove_cvref_t<decltype(std::declval<Loaded&>().*Rows)>::value_type;
    using Page = ListPage<Item>;
    static constexpr bool kFlat = std::is_same_v<State, Loaded>;

protected:
    explicit PagedList(State initial) : StateNotifier<State>(std::move(initial)) {}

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
        const quint64 read = ++m_reads;
        const quint64 shownBefore = m_shown;
        if (loading != FirstPageLoading::none)
            startQuestion();
        const bool loaded = shownList() != nullptr;
        if (loading == FirstPageLoading::always || (loading == FirstPageLoading::unlessLoaded && !loaded))
            showLoading();
        auto pending = fetchPage(std::nullopt);
        const ApiResult<Page> result = co_await std::move(pending);
        if (!self || read < m_question)
            co_return result.isOk() ? FirstPageAnswer::dropped : FirstPageAnswer::failed;
        if (result.isErr()) {
            const bool keep = onError == FirstPageError::keep
                              || (onError == FirstPageError::unlessLoaded && shownList() != nullptr)
                              || m_shown != shownBefore;
            if (!keep)
                showError(result.error());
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
        const quint64 base = m_base;
        const quint64 read = ++m_nextPages;
        m_loadingMoreFor = read;
        Loaded busy = start;
        busy.isLoadingMore = true;
        this->setState(busy);
        auto pending = fetchPage(start.nextCursor);
        const ApiResult<Page> result = co_await std::move(pending);
        if (!self)
            co_return;
        const auto* current = shownList();
        if (base != m_base) {
            // The list no longer continues where this page was asked for.
            if (current && current->isLoadingMore && m_loadingMoreFor == read) {
                Loaded next = *current;
                next.isLoadingMore = false;
                this->setState(std::move(next));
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
        ++m_reads;
        startQuestion();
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

    // The reads started before the last one answer an older question, and the
    // next pages asked for so far no longer continue the list.
    void startQuestion()
    {
        m_question = m_reads;
        ++m_base;
    }

    void showFirstPage(const Page& page, FirstPageLoading loading)
    {
        ++m_shown;
        ++m_base;
        Loaded loaded = listForFirstPage(loading);
        loaded.*Rows = rowsOf(page.data);
        setCursor(loaded, page.nextCursor);
        this->setState(std::move(loaded));
    }

    quint64 m_reads = 0;          // first-page reads started (and questions dropped)
    quint64 m_question = 0;       // the first read of the current question
    quint64 m_shown = 0;          // first pages shown
    quint64 m_base = 0;           // changes when next pages asked before no longer continue the list
    quint64 m_nextPages = 0;      // next-page reads started
    quint64 m_loadingMoreFor = 0; // the next-page read whose "loading more" the list shows
};

// A paged list whose state is one struct: the rows and paging fields beside
// the list's own flags, with no loading or error alternatives.
template<typename State, auto Rows>
using FlatPagedList = PagedList<State, State, State, State, Rows>;

} // namespace vemora
