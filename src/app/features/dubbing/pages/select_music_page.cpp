/*
 * Lets the user pick background music from a library sorted by category or from their own uploads,
 * and hands the choice back as the route's result. Two sliding tabs share one search box, and the
 * fractional tab position drives the fade of the category row. The data lives in notifiers: user
 * actions call them, and their state changes come back through render(), which picks the visible
 * page of each stack. The user list is synced into its model before that. Scroll offsets and the
 * main tab are kept in a separate state, so a later visit can restore them.
 */
#include "features/dubbing/pages/select_music_page.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/svg_icon.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/pages/select_music_page_parts.h"
#include "features/dubbing/providers/featured_music_provider.h"
#include "features/dubbing/providers/select_music_ui_state_provider.h"
#include "features/dubbing/providers/user_music_provider.h"
#include "features/dubbing/widgets/music_list_item.h"
#include "features/dubbing/widgets/music_search_box.h"
#include "shared/services/music_player.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/auth_required_widget.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/sliding_pages.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>
#include <cmath>

namespace vemora {

namespace {

// Runs an action once, the first time a widget is shown, then goes away with its widget or after that.
class FirstShowWatcher : public QObject {
public:
    FirstShowWatcher(QWidget* widget, std::function<void()> action) : QObject(widget), m_action(std::move(action))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            // The filter comes off and the action is moved out before it runs, so a show event
            // raised by the action itself cannot run it twice. Deletion is deferred because this
            // object is still inside its own event filter.
            watched->removeEventFilter(this);
            const auto action = std::move(m_action);
            deleteLater();
            if (action)
                action();
        }
        // The event is never swallowed, so the widget still handles its show as usual.
        return false;
    }

private:
    std::function<void()> m_action;
};

} // namespace

using namespace select_music;

namespace {

// The values are stack indexes: they follow the order in which the constructor adds pages to
// m_featuredStack and m_userStack. A page moved there has to move here too.
enum FeaturedView { searchView, loadingView, authView, errorView, noCategoriesView, categoriesView };
enum UserView { userLoading, userAuth, userError, userEmpty, userNoResults, userListView };

const QString kMusicIcon = QStringLiteral(":/assets/svgs/ic_nav_music.svg");

// Rows are widgets; the delegate only gives each its height.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

} // namespace

int SelectMusicPage::categoryRowOffset(int index, int windowWidth, int maxExtent)
{
    // Every tab is taken as 90 px wide.
    const int offset = index * 90 - windowWidth / 2 + 45;
    // Tab 5 in a 400 px window gives 450 - 200 + 45 = 295, which puts the tab's centre, at 495, in
    // the middle of the window. Tab 0 gives -155 and is held at 0. The qMax keeps the upper bound
    // from falling below the lower one, which qBound requires.
    return qBound(0, offset, qMax(0, maxExtent));
}

SelectMusicPage::SelectMusicPage(AppRouter& router, QWidget* parent)
    : QWidget(parent), m_router(&router), m_container(router.container())
{
    setObjectName(QStringLiteral("SelectMusicPage"));
    setAutoFillBackground(true);
    m_musicPlayer = m_container.read(musicPlayerProvider);
    m_categories = m_container.read(bgmCategoriesProvider);
    m_featured = m_container.read(featuredMusicUiProvider);
    m_user = m_container.read(userMusicProvider);
    m_isAuthenticated = m_container.read(isAuthenticatedProvider);
    m_auth = m_container.read(authProvider);
    m_memory = m_container.read(selectMusicUiStateProvider);
    m_toasts = m_container.read(toastServiceProvider);
    m_wasAuthenticated = isAuthenticated(m_auth->state());

    // The offsets are copied now because scrolling during this visit overwrites the remembered
    // ones.
    const SelectMusicUiState memory = m_memory->state();
    m_currentPage = memory.mainTabIndex();
    m_featuredRestoreOffset = memory.featuredScrollOffset();
    m_userRestoreOffset = memory.userScrollOffset();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: back arrow and the two segments.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("pickerHeader"));
    header->setProperty("appBar", true);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(48);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(4, 0, 4, 0);
    auto* back = makeBackButton();
    // Going back removes the page without a result, which keeps it distinct from the explicit
    // no-music result of onCancelBgm.
    connect(back, &QToolButton::clicked, this, [this] {
        if (m_router)
            m_router->remove(this);
    });
    hl->addWidget(back);
    hl->addStretch();
    const QString segmentTexts[2] = {QStringLiteral("精选音乐"), QStringLiteral("我的音乐")};
    for (int i = 0; i < 2; ++i) {
        auto* segment = new QPushButton(segmentTexts[i]);
        segment->setObjectName(i == 0 ? QStringLiteral("featuredSegment") : QStringLiteral("userSegment"));
        segment->setProperty("segment", true);
        segment->setCursor(Qt::PointingHandCursor);
        connect(segment, &QPushButton::clicked, this, [this, i] { onTabChanged(i); });
        hl->addWidget(segment);
        m_segments[i] = segment;
    }
    hl->addStretch();
    // An empty counterweight to the back arrow, so that the segments sit near the middle of the
    // header.
    auto* balance = new QWidget;
    balance->setFixedWidth(40);
    hl->addWidget(balance);
    layout->addWidget(header);

    // The category tab row.
    m_categoryRow = new QScrollArea;
    m_categoryRow->setObjectName(QStringLiteral("categoryTabRow"));
    m_categoryRow->setFixedHeight(44);
    m_categoryRow->setFrameShape(QFrame::NoFrame);
    m_categoryRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_categoryRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_categoryRow->setWidgetResizable(true);
    m_categoryRowContent = new QWidget;
    m_categoryTabs = new QHBoxLayout(m_categoryRowContent);
    m_categoryTabs->setContentsMargins(0, 0, 0, 0);
    m_categoryTabs->setSpacing(0);
    m_categoryRow->setWidget(m_categoryRowContent);
    // The fade goes on the tabs themselves: an effect on the scrolling view
    // keeps stale pictures of what it scrolled.
    m_categoryOpacity = new QGraphicsOpacityEffect(m_categoryRowContent);
    m_categoryRowContent->setGraphicsEffect(m_categoryOpacity);
    layout->addWidget(m_categoryRow);

    // The search box.
    auto* searchRow = new QWidget;
    searchRow->setObjectName(QStringLiteral("searchRow"));
    auto* sl = new QHBoxLayout(searchRow);
    sl->setContentsMargins(16, 8, 16, 8);
    m_search = new MusicSearchBox;
    sl->addWidget(m_search);
    connect(m_search, &MusicSearchBox::textEdited, this, [this](const QString& t) { onSearchChanged(t); });
    connect(m_search, &MusicSearchBox::closeClicked, this, [this] { clearSearch(); });
    layout->addWidget(searchRow);

    // The two tab pages.
    m_mainPages = new SlidingPages;
    m_mainPages->setObjectName(QStringLiteral("mainPages"));

    // Library tab.
    m_featuredStack = new QStackedWidget;
    m_featuredStack->setObjectName(QStringLiteral("featuredTab"));
    // Its pages are loading, no results and the result list, in that order; renderFeatured selects
    // them by the plain numbers 0, 1 and 2.
    m_searchStack = new QStackedWidget;
    m_searchStack->addWidget(new DefaultLoadingIndicator);
    m_searchStack->addWidget(centredText(QStringLiteral("暂无搜索结果"), "noSearchResults"));
    m_searchResults = new TrackList(m_musicPlayer);
    connect(m_searchResults, &TrackList::selected, this, &SelectMusicPage::onSelectBgm);
    auto* searchPaginator = new Paginator(m_searchResults);
    searchPaginator->setLoadMoreThreshold(200);
    QPointer<SelectMusicPage> self(this);
    searchPaginator->setOnLoadMore(listAction(this, &SelectMusicPage::m_featured, &FeaturedMusicUi::loadMoreSearch));
    m_searchStack->addWidget(searchPaginator);
    m_featuredStack->addWidget(m_searchStack);
    m_featuredStack->addWidget(new DefaultLoadingIndicator);
    m_featuredStack->addWidget(new AuthRequiredWidget(router, QStringLiteral("登录后可查看精选音乐"), kMusicIcon));
    m_categoriesError = centredText(QString(), "categoriesError");
    // The retry callback is a plain function with no receiver that Qt could disconnect, so it
    // checks for itself that the page still exists.
    m_featuredStack->addWidget(errorWithRetry(m_categoriesError, [self] {
        if (self) {
            detach(self->m_categories->refresh());
        }
    }));
    m_featuredStack->addWidget(centredText(QStringLiteral("暂无分类"), "noCategories"));
    m_categoryPages = new SlidingPages;
    m_categoryPages->setObjectName(QStringLiteral("categoryPages"));
    // A swipe is finished by a direct animateTo, which leaves m_isAnimatingToPage untouched, so
    // onPageChanged can accept the index and select the category.
    connect(m_categoryPages, &SlidingPages::swiped, this, [this](int index) {
        m_categoryPages->animateTo(index);
        onPageChanged(index);
    });
    m_featuredStack->addWidget(m_categoryPages);
    m_mainPages->addPage(m_featuredStack);

    // User tab.
    m_userStack = new QStackedWidget;
    m_userStack->setObjectName(QStringLiteral("userTab"));
    m_userStack->addWidget(new DefaultLoadingIndicator);
    m_userStack->addWidget(new AuthRequiredWidget(router, QStringLiteral("登录后可查看我的音乐"), kMusicIcon));
    m_userError = centredText(QString(), "userError");
    m_userStack->addWidget(errorWithRetry(m_userError, [self] {
        if (self) {
            detach(self->m_user->load());
        }
    }));
    auto* empty = new QWidget;
    auto* el = new QVBoxLayout(empty);
    el->addStretch();
    auto* note = new SvgIconView(kMusicIcon, 64);
    note->setObjectName(QStringLiteral("emptyIcon"));
    el->addWidget(note, 0, Qt::AlignHCenter);
    el->addWidget(centredText(QStringLiteral("暂无上传的音乐"), "emptyText", "subdued"));
    el->addWidget(centredText(QStringLiteral("点击下方按钮上传本地音乐"), "emptyHint", "faint"));
    el->addStretch();
    m_userStack->addWidget(empty);
    m_userStack->addWidget(centredText(QStringLiteral("暂无搜索结果"), "noSearchResults"));
    m_userModel = new UserMusicModel(this);
    m_userList = new UserMusicListView;
    m_userList->setItemDelegate(new RowHeightDelegate(m_userList));
    m_userList->setModel(m_userModel);
    applyAppScrollBehavior(m_userList);
    // The delegate keeps the base size hint, which comes from the model's data, so changed data
    // can mean changed row heights and the list is laid out again.
    connect(m_userModel, &UserMusicModel::dataChanged, m_userList, [this] { m_userList->relayout(); });
    // Row widgets are made on demand: the model names a row and the page installs either the
    // paginator footer or a music row for it. The footer row has no entry in rows(), so it must be
    // handled before the lookup.
    connect(m_userModel, &UserMusicModel::rowWidgetNeeded, this, [this](int row) {
        const QModelIndex index = m_userModel->index(row);
        if (row == m_userModel->footerRow()) {
            const UserMusicState& s = m_user->state();
            m_userList->setIndexWidget(index, new PaginatorFooter(s.isLoadingMore, s.nextCursor.has_value()));
            return;
        }
        const auto& entry = m_userModel->rows().at(row);
        auto* widget = new MusicRow(m_musicPlayer, entry.bgm.name, entry.bgm.audioUrl);
        widget->setCorners(row == 0, row + 1 == m_userModel->rows().size());
        widget->setLongPressEnabled(true);
        // The handlers capture a copy of the track and not the row number, because rows shift when
        // others come or go.
        const UserBgm track = entry.bgm;
        connect(widget, &QAbstractButton::clicked, this, [this, track, widget] {
            // A row sliding out is still a live widget that can be clicked, so both handlers look
            // at its leaving mark first.
            if (!widget->property("leaving").toBool())
                onSelectBgm(track.name, track.audioUrl);
        });
        connect(widget, &MusicRow::longPressed, this, [this, track, widget] {
            if (!widget->property("leaving").toBool())
                showDeleteDialog(track);
        });
        m_userList->setIndexWidget(index, widget);
        // The neighbours' corners follow the new first and last rows.
        for (int r : {row - 1, row + 1})
            if (r >= 0 && r < m_userModel->rows().size())
                if (auto* w = qobject_cast<MusicRow*>(m_userList->indexWidget(m_userModel->index(r))))
                    w->setCorners(r == 0, r + 1 == m_userModel->rows().size());
    });
    connect(m_userModel, &UserMusicModel::rowSlideChanged, this, [this](int row, int slide) {
        if (auto* w = qobject_cast<MusicRow*>(m_userList->indexWidget(m_userModel->index(row)))) {
            // A leaving row is a plain row: square corners, no taps, no menu.
            w->setProperty("leaving", true);
            w->setLongPressEnabled(false);
            w->setCorners(false, false);
            // The slide is in thousandths of the row's width: 250 on a 360 px row moves it by 90
            // px, and values from 1000 up stop at the full width.
            w->setSlide(qMin(slide * w->width() / 1000, w->width()));
        }
    });
    // After a removal another row may be first or last, so the rows that remain get their corners
    // again. Rows still on their way out keep their square ones.
    connect(m_userModel, &UserMusicModel::rowsRemoved, this, [this] {
        for (int r = 0; r < m_userModel->rows().size(); ++r)
            if (auto* w = qobject_cast<MusicRow*>(m_userList->indexWidget(m_userModel->index(r))))
                if (!w->property("leaving").toBool())
                    w->setCorners(r == 0, r + 1 == m_userModel->rows().size());
    });
    // The offset is stored only while the list is the front page of its stack, so a scroll reset
    // behind another view does not overwrite the remembered place.
    connect(m_userList->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (m_userStack->currentIndex() == userListView)
            m_memory->setUserScrollOffset(v);
    });
    auto* userPaginator = new Paginator(m_userList);
    userPaginator->setLoadMoreThreshold(200);
    userPaginator->setRefreshEdgeOffset(0);
    userPaginator->setOnRefresh(listAction(this, &SelectMusicPage::m_user, &UserMusicNotifier::refresh));
    userPaginator->setOnLoadMore(listAction(this, &SelectMusicPage::m_user, &UserMusicNotifier::loadMore));
    m_userStack->addWidget(userPaginator);
    m_mainPages->addPage(m_userStack);
    // The jump comes before the connections below, so putting back the remembered tab is not taken
    // for a move by the user and does not reach onMainTabScroll.
    m_mainPages->jumpTo(m_currentPage);
    connect(m_mainPages, &SlidingPages::positionChanged, this, [this](double p) { onMainTabScroll(p); });
    connect(m_mainPages, &SlidingPages::swiped, this, [this](int index) { m_mainPages->animateTo(index); });
    layout->addWidget(m_mainPages, 1);

    // Bottom buttons.
    m_bottomBar = new QWidget;
    m_bottomBar->setObjectName(QStringLiteral("bottomBar"));
    auto* bl = new QHBoxLayout(m_bottomBar);
    bl->setContentsMargins(16, 8, 16, 16);
    bl->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("取消背景音乐"));
    cancel->setObjectName(QStringLiteral("cancelBgmButton"));
    cancel->setProperty("buttonStyle", QStringLiteral("outlined"));
    cancel->setMinimumHeight(44);
    connect(cancel, &QPushButton::clicked, this, [this] { onCancelBgm(); });
    bl->addWidget(cancel, 1);
    m_uploadButton = new QPushButton(QStringLiteral("上传本地音乐"));
    m_uploadButton->setObjectName(QStringLiteral("uploadLocalMusicButton"));
    m_uploadButton->setMinimumHeight(44);
    connect(m_uploadButton, &QPushButton::clicked, this, [this] { onUploadLocalMusic(); });
    bl->addWidget(m_uploadButton, 1);
    layout->addWidget(m_bottomBar);

    for (Notifier* n : std::initializer_list<Notifier*>{m_categories.get(), m_featured.get(), m_isAuthenticated.get()})
        connect(n, &Notifier::stateChanged, this, &SelectMusicPage::render);
    connect(m_user.get(), &Notifier::stateChanged, this, [this] {
        // The model gets the new rows before render chooses the view. renderUser syncs once more
        // when it brings the list to the front.
        syncUserMusicList();
        render();
    });
    connect(m_auth.get(), &Notifier::stateChanged, this, &SelectMusicPage::onAuthChanged);
    render();
}

// The stop is detached because a destructor cannot wait for it.
SelectMusicPage::~SelectMusicPage()
{
    // Leaving the picker ends any preview.
    detach(m_musicPlayer->stop());
}

bool SelectMusicPage::isShown() const { return pageShown(this, m_router); }

QStringList SelectMusicPage::userRowIds() const
{
    QStringList ids;
    for (const auto& row : m_userModel->rows())
        ids.append(row.bgm.id);
    return ids;
}

void SelectMusicPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the page is hidden and shown, but the first-frame work must
    // run once. The zero timer puts that work after the current event, when the page has been
    // shown.
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    QPointer<SelectMusicPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->afterFirstFrame();
    });
}

void SelectMusicPage::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void SelectMusicPage::afterFirstFrame()
{
    // The featured search ends with the empty box of a new page; the category stays.
    m_featured->clearSearch();
    // onMainTabScroll loads the uploads only on arrival from the other tab, so a page that opens
    // on the user tab has to start the load here.
    if (m_memory->state().mainTabIndex() == 1 && m_isAuthenticated->state()) {
        detach(m_user->load());
    }
    restoreScrollPositions(m_userRestoreOffset);
}

// Handles the user list alone; the library's offset goes through restoreFeaturedOffset. It makes
// one attempt after 100 ms, and leaves the list at the top if the page is not shown by then or the
// list is not the front view.
void SelectMusicPage::restoreScrollPositions(double userOffset)
{
    QPointer<SelectMusicPage> self(this);
    QTimer::singleShot(100, this, [self, userOffset] {
        if (!self || !self->isShown() || userOffset <= 0)
            return;
        if (self->m_userStack->currentIndex() != userListView)
            return;
        self->m_userList->verticalScrollBar()->setValue(qRound(userOffset));
    });
}

// Shared end of the search results, the category pages and the user's rows: the preview is stopped
// and the page is removed with the chosen name and audio URL as its result.
void SelectMusicPage::onSelectBgm(const QString& name, const QString& audioUrl)
{
    if (!m_router)
        return;
    detach(m_musicPlayer->stop());
    m_router->remove(this, SelectMusicResult{name, audioUrl});
}

void SelectMusicPage::onCancelBgm()
{
    if (!m_router)
        return;
    detach(m_musicPlayer->stop());
    m_router->remove(this, SelectMusicResult::noMusic());
}

QCoro::Task<> SelectMusicPage::onUploadLocalMusic()
{
    // What is needed after the await is copied into the coroutine first, since members cannot be
    // reached once the page has been deleted.
    QPointer<AppRouter> router = m_router;
    QPointer<SelectMusicPage> self(this);
    auto user = m_user;
    if (!router)
        co_return;
    const std::any result = co_await router->push(QStringLiteral("uploadMusic"));
    // The picker (and with it the lists' container) may be gone by now.
    if (!self || !router)
        co_return;
    // The pointer form of any_cast gives null for an empty result or another type, so leaving the
    // upload screen without a true result skips the refresh.
    if (const bool* uploaded = std::any_cast<bool>(&result); uploaded && *uploaded)
        co_await user->refresh();
}

void SelectMusicPage::onTabChanged(int index)
{
    // The search is cleared while the old tab is still the current one, so the reset reaches the
    // notifier of the tab being left. After the animation it would go to the other tab's notifier.
    clearSearch();
    m_mainPages->animateTo(index);
}

void SelectMusicPage::onMainTabScroll(double position)
{
    m_currentPage = position;
    // Positions in between, such as 0.4, only redraw. Remembering the tab and loading its data
    // wait until the position lands on a whole number.
    if (position == std::floor(position)) {
        const int index = static_cast<int>(position);
        // Read before the new index is stored, so the test below can tell an arrival from another
        // tab from a repeated report of position 1. A list that is filled or already loading is
        // left alone.
        const int remembered = m_memory->state().mainTabIndex();
        m_memory->setMainTabIndex(index);
        const UserMusicState& user = m_user->state();
        if (index == 1 && remembered != 1 && m_isAuthenticated->state() && user.bgmList.isEmpty() && !user.isLoading) {
            detach(m_user->load());
        }
    }
    // Needed for in-between positions too, as the opacity of the category row follows the
    // fraction.
    render();
}

void SelectMusicPage::onPageChanged(int index)
{
    // A tab tap has already selected its category, so page reports are ignored while its animation
    // runs. Otherwise a page passed on the way could be selected instead.
    if (m_isAnimatingToPage || index < 0 || index >= m_shownCategories.size())
        return;
    m_featured->selectCategory(m_shownCategories.at(index).id);
    scrollCategoryToCenter(index);
}

void SelectMusicPage::animateToPage(int index)
{
    if (index < 0 || index >= m_categoryPages->count())
        return;
    // Set before the animation starts, so that a completion callback that runs at once still has
    // the last word and clears it.
    m_isAnimatingToPage = true;
    QPointer<SelectMusicPage> self(this);
    m_categoryPages->animateTo(index, [self] {
        if (self)
            self->m_isAnimatingToPage = false;
    });
}

void SelectMusicPage::scrollCategoryToCenter(int index)
{
    QScrollBar* bar = m_categoryRow->horizontalScrollBar();
    // The bar's maximum is 0 when all tabs fit, which makes the target 0 and leaves the row where
    // it is.
    const int target = categoryRowOffset(index, window()->width(), bar->maximum());
    if (!AppRouter::animationsEnabled()) {
        bar->setValue(target);
        return;
    }
    // The bar is both the parent of the animation and the context of its signal, so a bar
    // destroyed in mid-scroll takes the animation with it. One that finishes deletes itself.
    auto* animation = new QVariantAnimation(bar);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SelectMusicPage::onCategoryTabTapped(int index)
{
    if (index < 0 || index >= m_shownCategories.size())
        return;
    // The category is selected before anything moves, so redraws during the slide already mark the
    // tapped tab.
    m_featured->selectCategory(m_shownCategories.at(index).id);
    scrollCategoryToCenter(index);
    animateToPage(index);
}

bool SelectMusicPage::hasSearchKeyword() const { return !m_search->text().trimmed().isEmpty(); }

void SelectMusicPage::onSearchChanged(const QString& text)
{
    // Drawn before a notifier hears of the text: the category row depends on the search box itself
    // and has to hide with the first visible character, whatever the search does.
    render();
    if (currentTabIndex() == 1) {
        detach(m_user->search(text));
    } else {
        m_featured->setSearchKeyword(text);
    }
}

void SelectMusicPage::clearSearch()
{
    // Read before the box is emptied, as it would be false afterwards. Only a box that held a
    // keyword has hidden the category tabs, so only then is a redraw needed to bring them back.
    const bool hadText = hasSearchKeyword();
    m_search->clear();
    if (currentTabIndex() == 1) {
        detach(m_user->clearSearch());
    } else {
        m_featured->clearSearch();
    }
    if (hadText)
        render();
}

// The user tab counts as unauthorised as soon as the user is signed out, even if no request has
// failed. The library tab goes by the categories' error alone, so loading or loaded categories
// give false.
bool SelectMusicPage::isCurrentTabAuthError() const
{
    if (currentTabIndex() == 1)
        return m_user->state().isAuthError || !m_isAuthenticated->state();
    const auto* error = std::get_if<BgmCategoriesError>(&m_categories->state());
    return error && error->isAuthError;
}

// The track is taken by value, since a reference could dangle once the coroutine is suspended.
// Each await is followed by a check that the page still exists before a member is used again.
QCoro::Task<> SelectMusicPage::showDeleteDialog(UserBgm track)
{
    QPointer<SelectMusicPage> self(this);
    const std::optional<bool> confirmed = co_await ConfirmDialog::show(
        this, QStringLiteral("是否删除") + track.name, QStringLiteral("是"), QStringLiteral("提示"), QStringLiteral("否"));
    // An absent answer is treated like a no; only an explicit yes goes on to delete.
    if (!self || !self->isShown() || confirmed != std::optional<bool>(true))
        co_return;
    // Local references keep the player and the notifier alive across their awaits, even if the
    // page is deleted meanwhile.
    auto player = m_musicPlayer;
    auto user = m_user;
    co_await player->stop();
    if (!self)
        co_return;
    // While the request runs, the id is handed to the model with every sync of the list. It is
    // taken out again whatever the outcome, and before the isShown check, so a page covered by
    // another does not keep it.
    m_pendingDeletes.insert(track.id);
    const ChangeOutcome outcome = co_await user->deleteBgm(track.id);
    if (!self)
        co_return;
    m_pendingDeletes.remove(track.id);
    if (!self->isShown())
        co_return;
    // Only a confirmed deletion removes the row. With an unknown outcome the track may or may not
    // be gone, so the row stays and the message asks the user to look again later, instead of
    // reporting a failure.
    if (outcome == ChangeOutcome::done)
        m_userModel->animateRemove(track.id); // by id: the list may have changed meanwhile
    else if (outcome == ChangeOutcome::unknown)
        m_toasts->show(QStringLiteral("网络中断，无法确认音乐是否已删除，请稍后在我的音乐中查看"),
                       std::chrono::seconds(4));
    else
        m_toasts->show(QStringLiteral("删除失败，请重试"), std::chrono::seconds(4));
}

void SelectMusicPage::syncUserMusicList()
{
    const UserMusicState& s = m_user->state();
    // An empty list behind another view needs no sync, so leftover rows are simply dropped. With
    // the list in front the rows still go through sync, and renderUser clears the model when it
    // switches away.
    if (s.bgmList.isEmpty() && m_userStack->currentIndex() != userListView) {
        if (!m_userModel->rows().isEmpty())
            m_userModel->clear();
        return;
    }
    // The footer flag is set at the end of the list, where no cursor remains, and while a further
    // page is loading. With more to fetch and nothing running it is false.
    m_userModel->sync(s.bgmList, !s.nextCursor.has_value() || s.isLoadingMore, m_pendingDeletes);
    // A footer widget that already exists was built from an earlier state, so it is told the new
    // one directly.
    if (m_userModel->hasFooter())
        if (auto* footer = qobject_cast<PaginatorFooter*>(m_userList->indexWidget(m_userModel->index(m_userModel->footerRow()))))
            footer->setState(s.isLoadingMore, s.nextCursor.has_value());
}

void SelectMusicPage::onAuthChanged()
{
    const bool now = isAuthenticated(m_auth->state());
    const bool before = m_wasAuthenticated;
    // Stored before the calls below, so a further change they set off is compared with the new
    // value. Only the two transitions act; a repeated report of the same state does nothing more.
    m_wasAuthenticated = now;
    if (now && !before) {
        // Every category list loads again when next shown.
        m_container.invalidate(bgmForCategoryProvider);
        // Emptying this list makes the next renderFeatured see a difference and rebuild. If equal
        // categories came back and it were kept, the tab would be left without pages.
        m_shownCategories.clear();
        m_categoryPages->clearPages();
        m_categoryPageWidgets.clear();
        detach(m_categories->refresh());
        detach(m_user->load());
    } else if (!now && before && isShown()) {
        // This page closes itself, wherever it stands: a sign-in page may be on top.
        detach(m_musicPlayer->stop());
        // Removed without a result, so signing out does not count as a choice of music.
        m_router->remove(this);
    }
}

void SelectMusicPage::render()
{
    const int tab = currentTabIndex();
    for (int i = 0; i < 2; ++i) {
        m_segments[i]->setProperty("selected", i == tab);
        // A style sheet does not pick up a changed dynamic property by itself; unpolish and polish
        // make it apply the selected look.
        m_segments[i]->style()->unpolish(m_segments[i]);
        m_segments[i]->style()->polish(m_segments[i]);
    }
    const bool authError = isCurrentTabAuthError();
    // The whole row is hidden, not just the box in it, so its margins do not leave a gap above the
    // sign-in view.
    m_search->parentWidget()->setVisible(!authError);
    m_bottomBar->setVisible(!authError);
    m_uploadButton->setVisible(tab == 1);
    renderFeatured();
    renderCategoryTabs();
    renderUser();
}

void SelectMusicPage::renderCategoryTabs()
{
    const auto* loaded = std::get_if<BgmCategoriesLoaded>(&m_categories->state());
    // The row fades as the library tab slides away: position 0.25 gives an opacity of 0.75. At
    // position 1 it reaches 0, and the row then counts as absent and gives up its height.
    const double opacity = qBound(0.0, 1.0 - m_currentPage, 1.0);
    const bool rowExists = opacity > 0 && loaded && !loaded->categories.isEmpty();
    const bool show = rowExists && !hasSearchKeyword();
    // While a keyword hides the tabs, their row keeps its height, so the
    // search box being typed into does not jump up under the caret.
    QSizePolicy policy = m_categoryRow->sizePolicy();
    if (policy.retainSizeWhenHidden() != rowExists) {
        policy.setRetainSizeWhenHidden(rowExists);
        m_categoryRow->setSizePolicy(policy);
        if (QLayout* column = m_categoryRow->parentWidget() ? m_categoryRow->parentWidget()->layout() : nullptr)
            column->invalidate();
    }
    m_categoryRow->setVisible(show);
    m_categoryOpacity->setOpacity(opacity);
    // Drawn through the effect only while fading: at rest the row paints itself.
    if (m_categoryOpacity->isEnabled() != (opacity < 1.0)) {
        m_categoryOpacity->setEnabled(opacity < 1.0);
        m_categoryRowContent->update();
    }
    if (!loaded)
        return;
    // The tabs follow the categories and the selection.
    const auto selected = m_featured->state().selectedCategoryId;
    const QList<QPushButton*> tabs = m_categoryRowContent->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    // The buttons are rebuilt only when the number or the order of the ids differs. Other redraws,
    // such as the steps of a slide, keep them and just update the selection.
    bool same = tabs.size() == loaded->categories.size();
    for (int i = 0; same && i < tabs.size(); ++i)
        same = tabs.at(i)->property("categoryId").toString() == loaded->categories.at(i).id;
    if (!same) {
        // takeAt passes ownership of the item to the caller and leaves its widget alone, so both
        // are deleted here. The trailing stretch has a null widget, which delete accepts.
        while (QLayoutItem* item = m_categoryTabs->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (int i = 0; i < loaded->categories.size(); ++i) {
            const BgmCategory& c = loaded->categories.at(i);
            auto* tab = new QPushButton(c.categoryName);
            tab->setObjectName(QStringLiteral("musicCategoryTab"));
            tab->setProperty("categoryId", c.id);
            tab->setFixedWidth(90);
            tab->setCursor(Qt::PointingHandCursor);
            // The captured index stays right because a change in the order of the ids replaces all
            // the buttons.
            connect(tab, &QPushButton::clicked, this, [this, i] { onCategoryTabTapped(i); });
            m_categoryTabs->addWidget(tab);
        }
        m_categoryTabs->addStretch();
    }
    for (QPushButton* tab : m_categoryRowContent->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        // With no category selected yet, no tab is marked. Only a tab whose mark changes is styled
        // again.
        const bool isSelected = selected && tab->property("categoryId").toString() == *selected;
        if (tab->property("selected").toBool() != isSelected) {
            tab->setProperty("selected", isSelected);
            tab->style()->unpolish(tab);
            tab->style()->polish(tab);
        }
    }
}

void SelectMusicPage::renderFeatured()
{
    const FeaturedMusicUiState& ui = m_featured->state();
    // An active search comes before the state of the categories, so results show even while the
    // categories are loading or have failed.
    if (ui.isSearching) {
        // The loading page appears only when there are no results to show; results already held
        // stay up while a search is loading.
        if (ui.isSearchLoading && ui.searchResults.isEmpty()) {
            m_searchStack->setCurrentIndex(0);
        } else if (ui.searchResults.isEmpty()) {
            m_searchStack->setCurrentIndex(1);
        } else {
            m_searchResults->setTracks(ui.searchResults, ui.isSearchLoadingMore, ui.searchNextCursor.has_value());
            m_searchStack->setCurrentIndex(2);
        }
        m_featuredStack->setCurrentIndex(searchView);
        return;
    }
    const BgmCategoriesState& state = m_categories->state();
    if (std::holds_alternative<BgmCategoriesLoading>(state)) {
        m_featuredStack->setCurrentIndex(loadingView);
        return;
    }
    if (const auto* error = std::get_if<BgmCategoriesError>(&state)) {
        m_categoriesError->setText(error->message);
        // An authorisation failure leads to the sign-in view, which has no retry button; other
        // errors show their message with one.
        m_featuredStack->setCurrentIndex(error->isAuthError ? authView : errorView);
        return;
    }
    const QList<BgmCategory>& categories = std::get<BgmCategoriesLoaded>(state).categories;
    if (categories.isEmpty()) {
        m_featuredStack->setCurrentIndex(noCategoriesView);
        return;
    }
    // The first category is chosen a turn later and not from inside render, because that choice
    // changes the very state render is drawing. The loading view covers the gap, and the timer
    // carries its own copy of the categories.
    if (!ui.selectedCategoryId) {
        m_featuredStack->setCurrentIndex(loadingView);
        QPointer<SelectMusicPage> self(this);
        QTimer::singleShot(0, this, [self, categories] {
            if (self && self->isShown())
                self->m_featured->initializeWithFirstCategory(categories);
        });
        return;
    }
    // An unchanged list keeps its pages, and with them their loaded tracks and scroll positions.
    // The comparison is with the categories the pages were built for.
    if (categories != m_shownCategories) {
        m_categoryPages->clearPages();
        m_categoryPageWidgets.clear();
        m_shownCategories = categories;
        for (const BgmCategory& c : categories) {
            auto* page = new CategoryPage(m_container, c.id, m_musicPlayer);
            connect(page, &CategoryPage::selected, this, &SelectMusicPage::onSelectBgm);
            connect(page, &CategoryPage::scrolled, this, [this](int offset) { m_memory->setFeaturedScrollOffset(offset); });
            connect(page, &CategoryPage::listShown, this, [this, page](QScrollArea* area) {
                // The remembered offset can be used once, so a list of a category that is not
                // selected must not take it.
                if (m_featured->state().selectedCategoryId == page->categoryId())
                    restoreFeaturedOffset(area);
            });
            m_categoryPages->addPage(page);
            m_categoryPageWidgets.append(page);
        }
        // New pages have no earlier position to slide from, so the selected one is put in place at
        // once.
        m_categoryPages->jumpTo(shownCategoryIndex(categories, *ui.selectedCategoryId));
    }
    // The shown category's list is read (and so loaded) only when it shows: the selected one, or the
    // first when the selected one is no longer listed.
    const int shown = shownCategoryIndex(categories, *ui.selectedCategoryId);
    if (shown < m_categoryPageWidgets.size())
        m_categoryPageWidgets.at(shown)->activate();
    m_featuredStack->setCurrentIndex(categoriesView);
}

void SelectMusicPage::restoreFeaturedOffset(QScrollArea* area)
{
    // The offset is applied to the first suitable list and never again, so later category changes
    // start where their own lists stand. An offset of 0 needs no jump.
    if (m_featuredRestoreDone || m_featuredRestoreOffset <= 0)
        return;
    m_featuredRestoreDone = true;
    QPointer<SelectMusicPage> self(this);
    QPointer<QScrollArea> target(area);
    const double offset = m_featuredRestoreOffset;
    auto jump = [self, target, offset] {
        // After the frame in which the list shows, when its scroll range is laid out.
        QTimer::singleShot(0, self, [self, target, offset] {
            if (!self || !self->isShown() || !target)
                return;
            QScrollBar* bar = target->verticalScrollBar();
            // The list may be shorter than on the last visit: a remembered 900 against a range of
            // 600 lands at 600.
            bar->setValue(qBound(0, qRound(offset), bar->maximum()));
        });
    };
    // A list already on screen needs only the short delay inside jump.
    if (area->isVisible()) {
        jump();
        return;
    }
    // Loaded out of sight (the other tab in front): the list has no scroll range yet, so the jump
    // waits until it first shows.
    auto* watcher = new FirstShowWatcher(area, std::move(jump));
    Q_UNUSED(watcher);
}

// An id that is not listed gives 0, and so does an empty list, so the result must be checked
// against the size before it is used as an index.
int SelectMusicPage::shownCategoryIndex(const QList<BgmCategory>& categories, const QString& selectedId)
{
    for (int i = 0; i < categories.size(); ++i)
        if (categories.at(i).id == selectedId)
            return i;
    return 0;
}

void SelectMusicPage::renderUser()
{
    const UserMusicState& s = m_user->state();
    const bool signedIn = m_isAuthenticated->state();
    UserView view;
    // The order of these tests is the order of priority. A first load comes before an
    // authorisation problem, which hides even rows already held. An ordinary error shows only when
    // there are no rows, so a failed refresh leaves the list up. An empty list then depends on the
    // keyword: without one there are no uploads, with one there are no matches.
    if (s.isLoading && s.bgmList.isEmpty())
        view = userLoading;
    else if (s.isAuthError || !signedIn)
        view = userAuth;
    else if (s.error && s.bgmList.isEmpty())
        view = userError;
    else if (s.bgmList.isEmpty() && s.keyword.isEmpty())
        view = userEmpty;
    else if (s.bgmList.isEmpty())
        view = userNoResults;
    else
        view = userListView;
    if (s.error)
        m_userError->setText(*s.error);
    // This test needs the index of the old view, so it has to come before the stack is switched.
    if (view != userListView && m_userStack->currentIndex() == userListView && s.bgmList.isEmpty())
        m_userModel->clear();
    // Also worked out before the switch, after which the list would already be current. The sync
    // follows the switch, so the rows are filled in with the list view in front.
    const bool entering = view == userListView && m_userStack->currentIndex() != userListView;
    m_userStack->setCurrentIndex(view);
    if (entering)
        syncUserMusicList();
}

} // namespace vemora
