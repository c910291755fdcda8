#pragma once

#include "features/dubbing/models/bgm_models.h"
#include "shared/core/change_outcome.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"
#include "shared/providers/paged_list.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class CancelToken;

struct UserMusicState {
    QList<UserBgm> bgmList;
    std::optional<QString> nextCursor;
    bool isLoading = false;
    bool isLoadingMore = false;
    QString keyword; // of the list now shown; empty = no search
    std::optional<double> uploadProgress;
    bool isUploading = false;
    bool isDeleting = false;
    std::optional<QString> error;
    bool isAuthError = false;

    bool operator==(const UserMusicState&) const = default;
};

using UserMusicBase = FlatPagedList<UserMusicState, &UserMusicState::bgmList>;

// The signed-in user's own music: loading, search, paging, deletion and
// upload. Starts empty and loads nothing by itself; signing out empties it.
//
// A load or reset() drops the answers of every read started before it; a
// refresh drops none (a load on its way still lands). A next page is dropped
// once a load started or any first page replaced the list after it was asked.
class UserMusicNotifier : public UserMusicBase {
    Q_OBJECT
public:
    explicit UserMusicNotifier(Container& container);

    // The first page (of `keyword`'s results when given). A call made while a
    // load runs is held and runs when that load ends (the newest one only).
    QCoro::Task<> load(std::optional<QString> keyword = std::nullopt);
    QCoro::Task<> search(QString keyword);
    QCoro::Task<> clearSearch();
    // The first page of the present keyword again; a failure changes nothing.
    QCoro::Task<> refresh();
    QCoro::Task<> loadMore();
    // `done` when the track was deleted or the backend no longer has it
    // (404); while another deletion runs, `failed` at once. When the answer
    // is lost, the music list tells whether the track is still there; when
    // it cannot tell, the result is `unknown`.
    QCoro::Task<ChangeOutcome> deleteBgm(QString id);
    // The registered track, or none on failure or while another upload runs.
    QCoro::Task<std::optional<UserBgm>> upload(QString name, QString fileName, QString filePath,
                                               std::function<void(double)> onProgress,
                                               std::shared_ptr<CancelToken> cancel = {});

    // Back to the initial state; answers of requests made before are dropped.
    void reset();

protected:
    QCoro::Task<ApiResult<Page>> fetchPage(std::optional<QString> cursor) override;
    void showLoading() override;
    void showError(const ApiError& error) override;
    UserMusicState listForFirstPage(FirstPageLoading loading) const override;
    void onNextPageFailed(UserMusicState& list, const ApiError& error) const override;

private:
    template<typename F>
    void update(F&& change)
    {
        UserMusicState next = state();
        change(next);
        setState(std::move(next));
    }

    Container& m_container;
    // Bumped by every load and by reset(): answers for an older list are dropped.
    quint64 m_generation = 0;
    QString m_loadKeyword; // of the load starting
    std::optional<std::optional<QString>> m_heldLoad;
};

extern const Provider<UserMusicNotifier> userMusicProvider;

} // namespace vemora
