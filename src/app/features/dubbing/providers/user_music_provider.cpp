/*
 * Holds the user's own tracks, their search keyword and the busy flags in one state value, and
 * changes it by copying it, editing the copy and setting it back. Lists are read through the
 * paging base, which uses the hooks overridden here, from fetchPage to onNextPageFailed. Loads,
 * deletions and uploads note m_generation before they wait and compare it afterwards, so a late
 * answer does not alter a list that has been replaced or emptied. A QPointer taken before the wait
 * tells whether the notifier still exists, and has to be tested before any member is read.
 */
#include "features/dubbing/providers/user_music_provider.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/providers/featured_music_provider.h"
#include "features/dubbing/services/bgm_api_service.h"
#include "shared/providers/list_lookup.h"

#include <QPointer>

namespace vemora {

UserMusicNotifier::UserMusicNotifier(Container& container) : UserMusicBase(UserMusicState{}), m_container(container) {}

void UserMusicNotifier::reset()
{
    // The bump comes first: a load, deletion or upload that is still waiting then finds another
    // number when it resumes and leaves the emptied list alone.
    ++m_generation;
    dropAnswers();
    // An interrupted load returns before it looks at the held one, so a request left here would
    // run after the next load, possibly for another account.
    m_heldLoad.reset();
    setState(UserMusicState{});
}

QCoro::Task<ApiResult<UserMusicNotifier::Page>> UserMusicNotifier::fetchPage(std::optional<QString> cursor)
{
    auto api = m_container.read(bgmApiServiceProvider);
    // The keyword is read from the state, so further pages and refreshes query the same search as
    // the list on show. A load depends on showLoading having stored its keyword there first.
    const auto result = co_await api->getUserList(state().keyword, cursor);
    co_return toListPage<UserBgm>(result);
}

void UserMusicNotifier::showLoading()
{
    // Keyword, tracks and cursor change in a single update, so listeners never see old tracks
    // under the new keyword.
    update([&](auto& s) {
        s.isLoading = true;
        s.bgmList.clear();
        s.nextCursor.reset();
        s.error.reset();
        s.keyword = m_loadKeyword;
    });
}

void UserMusicNotifier::showError(const ApiError& error)
{
    update([&](auto& s) {
        s.isLoading = false;
        s.error = errorText(error);
        s.isAuthError = isSignInFailure(error);
    });
}

UserMusicState UserMusicNotifier::listForFirstPage(FirstPageLoading loading) const
{
    // Works on a copy and leaves the current state alone. A refresh does not clear isLoading,
    // because a load may still be running beside it.
    UserMusicState s = state();
    if (loading == FirstPageLoading::always) { // a load
        s.isLoading = false;
        s.isAuthError = false;
    } else { // a refresh
        s.error.reset();
        s.isLoadingMore = false;
    }
    return s;
}

void UserMusicNotifier::onNextPageFailed(UserMusicState& list, const ApiError& error) const
{
    list.error = errorText(error);
}

QCoro::Task<> UserMusicNotifier::load(std::optional<QString> keyword)
{
    if (state().isLoading) {
        // The outer optional says that a request is held, the inner one whether it has a keyword.
        // If "ab" and then clearSearch() arrive during a load, the slot ends up holding an empty
        // inner value, and the full list is loaded next.
        m_heldLoad = keyword;
        co_return;
    }
    QPointer<UserMusicNotifier> self(this);
    const quint64 generation = ++m_generation;
    dropAnswers();
    m_loadKeyword = keyword.value_or(QString());
    co_await readFirstPage(FirstPageLoading::always, FirstPageError::show);
    // After a reset() or a newer load, the held request is no longer this call's to run.
    if (!self || generation != m_generation)
        co_return;
    if (m_heldLoad) {
        // A keyword typed while this load ran: load it now.
        const std::optional<QString> next = *m_heldLoad;
        // Emptied before the nested load, which would otherwise find the same request at its end
        // and load it again without end.
        m_heldLoad.reset();
        co_await load(next);
    }
}

QCoro::Task<> UserMusicNotifier::search(QString keyword) { co_await load(keyword); }

QCoro::Task<> UserMusicNotifier::clearSearch() { co_await load(std::nullopt); }

QCoro::Task<> UserMusicNotifier::refresh() { co_await readFirstPage(FirstPageLoading::none, FirstPageError::keep); }

QCoro::Task<> UserMusicNotifier::loadMore() { co_await readNextPage(); }

QCoro::Task<ChangeOutcome> UserMusicNotifier::deleteBgm(QString id)
{
    if (state().isDeleting)
        co_return ChangeOutcome::failed;
    QPointer<UserMusicNotifier> self(this);
    // Noted but not bumped: a deletion does not invalidate reads that are under way.
    const quint64 generation = m_generation;
    update([](auto& s) {
        s.isDeleting = true;
        s.error.reset();
    });
    auto api = m_container.read(bgmApiServiceProvider);
    const auto result = co_await api->deleteBgm(id);
    ChangeOutcome outcome = ChangeOutcome::failed;
    // Deleted, or already gone.
    if (result.isOk() || result.error().type() == ApiErrorType::notFound) {
        outcome = ChangeOutcome::done;
    } else if (leavesOutcomeOpen(result.error())) {
        // The answer was lost: the list tells whether the track is still there.
        ListPageReader<UserBgm> readPage = [api](std::optional<QString> cursor) {
            return asListPage<UserBgm>(api->getUserList(std::nullopt, std::move(cursor)));
        };
        std::function<bool(const UserBgm&)> isThisTrack = [id](const UserBgm& track) {
            return track.id == id;
        };
        QCoro::Task<ListLookup<UserBgm>> looking = findListed<UserBgm>(std::move(readPage), std::move(isThisTrack));
        const ListLookup<UserBgm> lookup = co_await std::move(looking);
        outcome = deletionOutcome(lookup.listed());
    }
    // The caller still gets the real outcome when the notifier was destroyed during the wait.
    if (!self)
        co_return outcome;
    update([&](auto& s) {
        // The flag is cleared whatever the generation, or no further deletion could start. Only
        // the removal from the list depends on it.
        s.isDeleting = false;
        if (outcome == ChangeOutcome::done) {
            if (generation == m_generation)
                s.bgmList.removeIf([&](const UserBgm& b) { return b.id == id; });
        } else {
            // Also reached for an unknown outcome; the text is that of the deletion call, not of
            // the lookup.
            s.error = errorText(result.error());
        }
    });
    co_return outcome;
}

QCoro::Task<std::optional<UserBgm>> UserMusicNotifier::upload(QString name, QString fileName, QString filePath,
                                                             std::function<void(double)> onProgress,
                                                             std::shared_ptr<CancelToken> cancel)
{
    if (state().isUploading)
        co_return std::nullopt;
    QPointer<UserMusicNotifier> self(this);
    const quint64 generation = m_generation;
    update([](auto& s) {
        s.uploadProgress = 0.0;
        s.isUploading = true;
        s.error.reset();
    });
    // Progress can arrive after the notifier is gone; the state is then skipped, while the
    // caller's callback still runs.
    std::function<void(double)> progress = [self, onProgress](double p) {
        if (self)
            self->update([p](auto& s) { s.uploadProgress = p; });
        if (onProgress)
            onProgress(p);
    };
    auto api = m_container.read(bgmApiServiceProvider);
    const auto result = co_await api->upload(name, fileName, filePath, progress, cancel);
    // The track is registered by now, so it is returned even without a notifier to show it.
    if (!self)
        co_return result.isOk() ? std::optional<UserBgm>(result.value()) : std::nullopt;
    update([&](auto& s) {
        s.isUploading = false;
        s.uploadProgress.reset();
        if (result.isOk()) {
            // Not into the list of an account that signed out meanwhile.
            if (generation == m_generation)
                s.bgmList.prepend(result.value());
        } else {
            s.error = errorText(result.error());
        }
    });
    if (result.isErr())
        co_return std::nullopt;
    co_return result.value();
}

const Provider<UserMusicNotifier> userMusicProvider{
    "userMusicProvider", [](Container& c) {
        auto notifier = std::make_shared<UserMusicNotifier>(c);
        // The music of one account is never shown to the next: the list
        // empties when the sign-in ends.
        auto auth = c.read(authProvider);
        // Remembers the last sign-in state, so that only the change from signed in to signed out
        // resets. Starting signed out and then signing in leaves the list alone.
        auto signedIn = std::make_shared<bool>(isAuthenticated(auth->state()));
        // The auth notifier is held weakly because the connection belongs to it, and a shared
        // pointer in its own connection would keep it alive. The raw pointer is enough for the
        // other side: the connection ends with the notifier, its context object.
        QObject::connect(auth.get(), &Notifier::stateChanged, notifier.get(),
                         [weak = std::weak_ptr<AuthNotifier>(auth), raw = notifier.get(), signedIn] {
                             auto a = weak.lock();
                             if (!a)
                                 return;
                             const bool now = isAuthenticated(a->state());
                             if (*signedIn && !now)
                                 raw->reset();
                             *signedIn = now;
                         });
        return notifier;
    }};

} // namespace vemora
