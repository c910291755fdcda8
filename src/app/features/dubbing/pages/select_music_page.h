#pragma once

#include "features/dubbing/models/bgm_models.h"
#include "shared/core/router/app_router.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QHBoxLayout;
class QGraphicsOpacityEffect;

namespace vemora {

class AuthNotifier;
class BgmCategories;
class FeaturedMusicUi;
class IsAuthenticated;
class MusicPlayer;
class MusicSearchBox;
class SelectMusicUiStateNotifier;
class ToastService;
class UserMusicNotifier;

class SlidingPages;

namespace select_music {
class CategoryPage;
class TrackList;
class UserMusicModel;
class UserMusicListView;
} // namespace select_music

// What the music picker answers: the chosen track's name and address, as the
// row gave them. An empty address means no background music.
struct SelectMusicResult {
    QString name;
    QString audioUrl;

    static SelectMusicResult noMusic() { return {}; }
};

// The background-music picker: the library by category or by search, the
// user's own tracks with upload and deletion, or no music at all.
class SelectMusicPage : public QWidget {
    Q_OBJECT
public:
    explicit SelectMusicPage(AppRouter& router, QWidget* parent = nullptr);
    ~SelectMusicPage() override;

    // 0.0 on the library tab to 1.0 on the user's tab, fractional while sliding.
    double currentPage() const { return m_currentPage; }
    int currentTabIndex() const { return qRound(m_currentPage); }
    // The offset the category row scrolls to for a tab tap at `index`.
    static int categoryRowOffset(int index, int windowWidth, int maxExtent);
    // The ids of the user tracks the list shows, in order.
    QStringList userRowIds() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Opening and leaving.
    void afterFirstFrame();
    void restoreScrollPositions(double userOffset);
    // Results.
    void onSelectBgm(const QString& name, const QString& audioUrl);
    void onCancelBgm();
    QCoro::Task<> onUploadLocalMusic();
    // Tabs.
    void onTabChanged(int index);
    void onMainTabScroll(double position);
    // Categories.
    void onPageChanged(int index);
    void animateToPage(int index);
    void scrollCategoryToCenter(int index);
    void onCategoryTabTapped(int index);
    // Search.
    void onSearchChanged(const QString& text);
    void clearSearch();
    bool hasSearchKeyword() const;
    // User music.
    QCoro::Task<> showDeleteDialog(UserBgm track);
    void syncUserMusicList();
    bool isCurrentTabAuthError() const;
    // Rendering.
    void render();
    void renderFeatured();
    void renderCategoryTabs();
    void renderUser();
    void onAuthChanged();
    // The page shown for the selected category: its own, or the first when it is no longer listed.
    static int shownCategoryIndex(const QList<BgmCategory>& categories, const QString& selectedId);
    void restoreFeaturedOffset(QScrollArea* area);
    bool isShown() const;

    QPointer<AppRouter> m_router;
    Container& m_container;
    std::shared_ptr<MusicPlayer> m_musicPlayer;
    std::shared_ptr<BgmCategories> m_categories;
    std::shared_ptr<FeaturedMusicUi> m_featured;
    std::shared_ptr<UserMusicNotifier> m_user;
    std::shared_ptr<IsAuthenticated> m_isAuthenticated;
    std::shared_ptr<AuthNotifier> m_auth;
    std::shared_ptr<SelectMusicUiStateNotifier> m_memory;
    std::shared_ptr<ToastService> m_toasts;

    double m_currentPage = 0.0;
    double m_featuredRestoreOffset = 0.0;
    double m_userRestoreOffset = 0.0;
    bool m_featuredRestoreDone = false;
    bool m_firstFrameDone = false;
    bool m_isAnimatingToPage = false;
    bool m_wasAuthenticated = false;
    QList<BgmCategory> m_shownCategories;
    QSet<QString> m_pendingDeletes;

    // Header and rows above the pages.
    QPushButton* m_segments[2] = {nullptr, nullptr};
    QScrollArea* m_categoryRow = nullptr;
    QWidget* m_categoryRowContent = nullptr;
    QHBoxLayout* m_categoryTabs = nullptr;
    QGraphicsOpacityEffect* m_categoryOpacity = nullptr;
    MusicSearchBox* m_search = nullptr;
    SlidingPages* m_mainPages = nullptr;
    // The library tab.
    QStackedWidget* m_featuredStack = nullptr;
    QLabel* m_categoriesError = nullptr;
    SlidingPages* m_categoryPages = nullptr;
    QList<select_music::CategoryPage*> m_categoryPageWidgets;
    select_music::TrackList* m_searchResults = nullptr;
    QWidget* m_searchResultsPaginator = nullptr;
    QStackedWidget* m_searchStack = nullptr;
    // The user's tab.
    QStackedWidget* m_userStack = nullptr;
    QLabel* m_userError = nullptr;
    select_music::UserMusicModel* m_userModel = nullptr;
    select_music::UserMusicListView* m_userList = nullptr;
    // Bottom bar.
    QWidget* m_bottomBar = nullptr;
    QPushButton* m_uploadButton = nullptr;
};

} // namespace vemora
