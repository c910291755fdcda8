#pragma once

#include "shared/core/api_result.h"
#include "shared/core/detached_task.h"
#include "shared/providers/notifier.h"
#include "shared/providers/paged_list.h"
#include "shared/services/ui_clock.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace vemora {

// A library tab's keyword search: it runs a pause after the last keystroke,
// is read page by page, and the newest search decides. `State` holds it in
// `isSearching`, `searchKeyword`, `searchResults`, `searchNextCursor`,
// `isSearchLoading`, `isSearchLoadingMore` and, where it has one,
// `searchHasMore` (true until a search says otherwise); without it a next
// cursor means more.
template<typename State, typename Item>
class DebouncedSearch : public StateNotifier<State> {
public:
    static constexpr int kDebounceMs = 500;

    // Searches kDebounceMs after the last change; an empty keyword clears the
    // search.
    void setSearchKeyword(const QString& keyword)
    {
        const quint64 pause = ++m_typingPause;
        if (keyword.isEmpty()) {
            clearSearch();
            return;
        }
        this->update([&](State& s) { s.searchKeyword = keyword; });
        vemora::detach(searchAfterPause(keyword, pause));
    }

    // The next page of the search on screen, when it has one and none is on
    // its way; a page of an older search is not added to a newer one.
    QCoro::Task<> loadMoreSearch()
    {
        const State& start = this->state();
        if (!start.isSearching || start.isSearchLoadingMore || !hasMore(start))
            co_return;
        QPointer<Notifier> self(this);
        const quint64 generation = m_searchGeneration;
        const QString keyword = start.searchKeyword;
        const auto cursor = start.searchNextCursor;
        this->update([](State& s) { s.isSearchLoadingMore = true; });
        auto pending = fetchSearch(keyword, cursor);
        const ApiResult<ListPage<Item>> result = co_await std::move(pending);
        if (!self)
            co_return;
        this->update([&](State& s) {
            if (result.isOk() && generation == m_searchGeneration) {
                s.searchResults += result.value().data;
                setCursor(s, result.value().nextCursor);
            }
            s.isSearchLoadingMore = false;
        });
    }

    void clearSearch()
    {
        ++m_typingPause;
        ++m_searchGeneration;
        this->update([](State& s) {
            s.isSearching = false;
            s.searchKeyword.clear();
            s.searchResults.clear();
            s.searchNextCursor.reset();
            if constexpr (kHasMoreField)
                s.searchHasMore = true;
            s.isSearchLoading = false;
            s.isSearchLoadingMore = false;
        });
    }

protected:
    explicit DebouncedSearch(std::shared_ptr<UiClock> clock) : m_clock(std::move(clock)) {}

    // One page of a keyword's results: the first one without a cursor.
    virtual QCoro::Task<ApiResult<ListPage<Item>>> fetchSearch(QString keyword, std::optional<QString> cursor) = 0;
    // Runs when a search's first page is about to be shown.
    virtual void onSearchShown() {}

    // Leaves search mode with `change` (a search on its way no longer shows);
    // with `dropTyping` a keystroke still pausing runs no search either.
    template<typename F>
    void update(F&& change)
    {
        State next = this->state();
        change(next);
        this->setState(std::move(next));
    }

    template<typename F>
    void leaveSearch(bool dropTyping, F&& change)
    {
        if (dropTyping)
            ++m_typingPause;
        ++m_searchGeneration;
        this->update([&](State& s) {
            change(s);
            s.isSearching = false;
            s.searchKeyword.clear();
            s.searchResults.clear();
        });
    }

private:
    static constexpr bool kHasMoreField = requires(State& s) { s.searchHasMore = true; };

    static bool hasMore(const State& s)
    {
        if constexpr (kHasMoreField)
            return s.searchHasMore;
        else
            return s.searchNextCursor.has_value();
    }

    static void setCursor(State& s, std::optional<QString> cursor)
    {
        if constexpr (kHasMoreField)
            s.searchHasMore = cursor.has_value();
        s.searchNextCursor = std::move(cursor);
    }

    QCoro::Task<> searchAfterPause(QString keyword, quint64 pause)
    {
        QPointer<Notifier> self(this);
        const std::shared_ptr<UiClock> clock = m_clock;
        co_await clock->sleep(std::chrono::milliseconds(kDebounceMs));
        if (!self || pause != m_typingPause)
            co_return;
        co_await performSearch(keyword);
    }

    QCoro::Task<> performSearch(QString keyword)
    {
        if (keyword.isEmpty())
            co_return;
        QPointer<Notifier> self(this);
        const quint64 generation = ++m_searchGeneration;
        this->update([](State& s) {
            s.isSearching = true;
            s.isSearchLoading = true;
            s.searchResults.clear();
            s.searchNextCursor.reset();
            if constexpr (kHasMoreField)
                s.searchHasMore = true;
        });
        auto pending = fetchSearch(keyword, std::nullopt);
        const ApiResult<ListPage<Item>> result = co_await std::move(pending);
        // The answer of an older keyword does not replace a newer search.
        if (!self || generation != m_searchGeneration)
            co_return;
        if (result.isOk())
            onSearchShown();
        this->update([&](State& s) {
            if (result.isOk()) {
                s.searchResults = result.value().data;
                setCursor(s, result.value().nextCursor);
            }
            s.isSearchLoading = false;
        });
    }

    std::shared_ptr<UiClock> m_clock;
    // Bumped by every keystroke and by clearing the search: a pause that ends
    // after a newer one began runs no search.
    quint64 m_typingPause = 0;
    // Bumped by every new search and by leaving search mode: answers of an
    // older search are dropped.
    quint64 m_searchGeneration = 0;
};

} // namespace vemora
