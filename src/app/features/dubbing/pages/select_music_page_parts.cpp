/*
 * Shows tracks as pressable cards, loads a category's tracks on demand, and keeps the user's own
 * tracks in a model whose rows grow in and slide out. A category page starts on its spinner;
 * activate() fetches the list object, and from then on each state change runs render(), which
 * picks one page of a stack and hands loaded tracks to the TrackList. A clicked row travels back
 * up as selected(name, url). The user model holds data and animation progress but no widgets: it
 * signals when a row needs a widget or has slid, and finds rows by uid while animating because
 * their indexes shift.
 */
#include "features/dubbing/pages/select_music_page_parts.h"
#include "shared/core/detached_task.h"

#include "features/dubbing/widgets/music_list_item.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/container.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>

namespace vemora::select_music {

QLabel* centredText(const QString& text, const char* objectName, const char* role)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(objectName));
    // Messages can come from outside, so plain text keeps markup in them from being interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (role)
        label->setProperty("textRole", QString::fromLatin1(role));
    return label;
}

// The layout takes over the message label, so the returned widget owns it; a caller may keep the
// pointer to change the text later, but only while that widget lives.
QWidget* errorWithRetry(QLabel* message, std::function<void()> retry)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->addStretch();
    l->addWidget(message);
    auto* button = new QPushButton(QStringLiteral("重试"));
    button->setObjectName(QStringLiteral("retryButton"));
    button->setProperty("buttonStyle", QStringLiteral("text"));
    // Using w as the context ends the connection with the widget, so retry cannot run after the
    // panel is gone.
    QObject::connect(button, &QPushButton::clicked, w, [retry] { retry(); });
    l->addWidget(button, 0, Qt::AlignHCenter);
    l->addStretch();
    return w;
}

// --- MusicRow ------------------------------------------------------------------

MusicRow::MusicRow(std::shared_ptr<MusicPlayer> player, QString name, QString audioUrl, QWidget* parent)
    : QAbstractButton(parent), m_name(std::move(name)), m_press(this, kLongPressMs, [this] {
          // With long presses off, m_longFired stays false and a slow press still ends as an
          // ordinary click.
          if (!m_longPress)
              return;
          // Remembered so that the release which follows is swallowed instead of becoming a click.
          m_longFired = true;
          setDown(false);
          emit longPressed();
      })
{
    setObjectName(QStringLiteral("musicRow"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_name);
    setMinimumHeight(UserMusicModel::kRowHeight);
    m_play = new MusicPlayButton(std::move(player), std::move(audioUrl), false, this);
    m_play->setObjectName(QStringLiteral("rowPlayButton"));
}

QSize MusicRow::sizeHint() const { return {200, UserMusicModel::kRowHeight}; }

// A row that is alone in its list is both first and last and keeps all four corners round.
void MusicRow::setCorners(bool first, bool last)
{
    m_first = first;
    m_last = last;
    update();
}

// The row widget itself stays in place; only the painted card and the play button shift, and they
// must move by the same amount.
void MusicRow::setSlide(int pixels)
{
    m_slide = pixels;
    placeButton();
    update();
}

void MusicRow::placeButton()
{
    // For a row 400 px wide and a hint 40 px wide, x is 400 - 16 - 40 - 4 = 340, so the button
    // ends at 380, 4 px inside the card edge at 384.
    const QSize hint = m_play->sizeHint();
    // Inside the card's right edge (the card is inset 16 px).
    m_play->setGeometry(width() - 16 - hint.width() - 4 + m_slide, (height() - hint.height()) / 2, hint.width(),
                        hint.height());
}

void MusicRow::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    placeButton();
}

void MusicRow::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(m_slide, 0);
    const QRectF r = QRectF(rect()).adjusted(16, 0, -16, 0);
    const double radius = 12;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    // Square off the corners that do not end the card.
    if (!m_first)
        path.addRect(r.adjusted(0, 0, 0, -r.height() / 2));
    if (!m_last)
        path.addRect(r.adjusted(0, r.height() / 2, 0, 0));
    // The half-height rectangles overlap the rounded one. The default odd-even rule would cut
    // those overlaps out as holes, so the winding rule has to be set before simplified() merges
    // the shapes.
    path.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? colors.surfaceContainerHighest : colors.surfaceContainerHigh);
    p.drawPath(path.simplified());
    p.setPen(colors.onSurface);
    // Keeps the name clear of the play button: at 400 px wide with a 40 px button, the text runs
    // from 32 to 336 and the button starts at 340.
    const QRectF textRect = r.adjusted(16, 0, -(m_play->sizeHint().width() + 8), 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(m_name, Qt::ElideRight, int(textRect.width())));
}

void MusicRow::mousePressEvent(QMouseEvent* event)
{
    // Cleared on each press, in case the release after an earlier long press never reached this
    // row.
    m_longFired = false;
    if (event->button() == Qt::LeftButton)
        m_press.press(event);
    QAbstractButton::mousePressEvent(event);
}

void MusicRow::mouseMoveEvent(QMouseEvent* event)
{
    // A drag of the list: the row is no longer pressed, so letting go is no tap.
    if (m_press.move(event)) {
        setDown(false);
        // The base class must not see this move: it would set the button down again while the
        // pointer is still over it.
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}

void MusicRow::mouseReleaseEvent(QMouseEvent* event)
{
    m_press.end();
    if (m_longFired) {
        // A long press is not also a tap.
        m_longFired = false;
        setDown(false);
        // The base handler is skipped because it is the one that emits clicked().
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void MusicRow::contextMenuEvent(QContextMenuEvent* event)
{
    // Without long presses the event is ignored, so a parent widget may handle it; otherwise a
    // context-menu request counts as a long press.
    if (!m_longPress) {
        event->ignore();
        return;
    }
    event->accept();
    emit longPressed();
}

// --- TrackList -----------------------------------------------------------------

TrackList::TrackList(std::shared_ptr<MusicPlayer> player, QWidget* parent) : QWidget(parent), m_player(std::move(player))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_area = new QScrollArea;
    setUpListScrollArea(m_area, QStringLiteral("trackList"));
    auto* content = new QWidget;
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 8, 0, 8);
    cl->setSpacing(0);
    // Rows get a layout of their own, apart from the footer, so an index in m_rows is also the
    // track's index.
    auto* rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    cl->addWidget(rows);
    m_footer = new PaginatorFooter(false, false);
    cl->addWidget(m_footer);
    cl->addStretch();
    m_area->setWidget(content);
    layout->addWidget(m_area);
}

void TrackList::setTracks(const QList<FeaturedBgm>& tracks, bool isLoadingMore, bool hasMore)
{
    // Done before the equality check, because the loading flags can change while the tracks stay
    // the same.
    m_footer->setState(isLoadingMore, hasMore);
    if (tracks == m_tracks)
        return;
    // A grown list keeps its rows and appends; anything else builds them again.
    const bool appended = tracks.size() >= m_tracks.size() && tracks.mid(0, m_tracks.size()) == m_tracks;
    if (!appended) {
        while (QLayoutItem* item = m_rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    // Holding [a, b] and given [a, b, c], from is 2 and only c is built. An empty list counts as a
    // prefix too, so the first fill starts at 0 with nothing to clear.
    const int from = appended ? static_cast<int>(m_tracks.size()) : 0;
    // The former last row now has a neighbour below, so its bottom corners are squared; it keeps
    // the round top only if it was the sole row.
    if (appended && from > 0)
        if (auto* last = qobject_cast<MusicRow*>(m_rows->itemAt(from - 1)->widget()))
            last->setCorners(from == 1, false);
    for (int i = from; i < tracks.size(); ++i) {
        const FeaturedBgm& t = tracks.at(i);
        auto* row = new MusicRow(m_player, t.name, t.audioUrl);
        row->setCorners(i == 0, i + 1 == tracks.size());
        // Name and address are captured by value, since t refers into a list that may not outlive
        // this call.
        connect(row, &QAbstractButton::clicked, this, [this, name = t.name, url = t.audioUrl] { emit selected(name, url); });
        m_rows->addWidget(row);
    }
    // Stored last, because the comparisons above need the previous list.
    m_tracks = tracks;
}

// --- CategoryPage --------------------------------------------------------------

CategoryPage::CategoryPage(Container& container, QString categoryId, std::shared_ptr<MusicPlayer> player, QWidget* parent)
    : QWidget(parent), m_container(container), m_categoryId(std::move(categoryId))
{
    setObjectName(QStringLiteral("categoryPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The order of adding matters, as render() selects by index: 0 loading, 1 error, 2 empty, 3
    // tracks.
    m_stack = new QStackedWidget;
    m_stack->addWidget(new DefaultLoadingIndicator);
    m_error = centredText(QString(), "categoryError");
    m_stack->addWidget(errorWithRetry(m_error, [this] {
        // m_list is null until activate() has run, and a retry before that does nothing.
        if (m_list) {
            detach(m_list->refresh());
        }
    }));
    auto* empty = new QLabel(QStringLiteral("暂无音乐"));
    empty->setObjectName(QStringLiteral("emptyText"));
    empty->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(empty);
    m_tracks = new TrackList(std::move(player));
    connect(m_tracks, &TrackList::selected, this, &CategoryPage::selected);
    connect(m_tracks->scrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int v) { emit scrolled(v); });
    m_paginator = new Paginator(m_tracks);
    m_paginator->setLoadMoreThreshold(200);
    m_paginator->setRefreshEdgeOffset(0);
    // m_list is still null here, so the action receives a pointer to the member rather than its
    // current value.
    m_paginator->setOnRefresh(listAction(this, &CategoryPage::m_list, &BgmForCategory::refresh));
    m_paginator->setOnLoadMore(listAction(this, &CategoryPage::m_list, &BgmForCategory::loadMore));
    m_stack->addWidget(m_paginator);
    layout->addWidget(m_stack);
}

// Repeated calls are harmless: the guard prevents a second read and a second connection, which
// would render each change twice.
void CategoryPage::activate()
{
    if (m_list)
        return;
    m_list = m_container.read(bgmForCategoryProvider, m_categoryId);
    connect(m_list.get(), &Notifier::stateChanged, this, &CategoryPage::render);
    // The signal reports later changes only, so the state the list already has is drawn here.
    render();
}

// Needs m_list, so it must not run before activate().
void CategoryPage::render()
{
    const BgmListState& state = m_list->state();
    if (std::holds_alternative<BgmListLoading>(state)) {
        m_stack->setCurrentIndex(0);
    } else if (const auto* error = std::get_if<BgmListError>(&state)) {
        m_error->setText(error->message);
        m_stack->setCurrentIndex(1);
    } else if (const auto* loaded = std::get_if<BgmListLoaded>(&state)) {
        // An empty list leaves the TrackList's old rows untouched but hidden; the next non-empty
        // list is compared with them.
        if (loaded->bgmList.isEmpty()) {
            m_stack->setCurrentIndex(2);
            return;
        }
        m_tracks->setTracks(loaded->bgmList, loaded->isLoadingMore, loaded->hasMore);
        m_stack->setCurrentIndex(3);
        // Announced once in the page's life, after the rows exist and the list is the visible
        // page, and not for an empty result.
        if (!m_listShown) {
            m_listShown = true;
            emit listShown(m_tracks->scrollArea());
        }
    }
}

// --- UserMusicModel ------------------------------------------------------------

int UserMusicModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size()) + (m_footer ? 1 : 0);
}

QVariant UserMusicModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    // The index equals the row count only when the footer exists; without one, the range check
    // above has already returned.
    const bool footer = index.row() == m_rows.size();
    switch (role) {
    case Qt::SizeHintRole:
        // The height field is a fraction from 0.0 to 1.0, so a row at 0.5 asks for half of
        // kRowHeight.
        return footer ? QSize(0, 56) : QSize(0, qRound(kRowHeight * m_rows.at(index.row()).height));
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return footer ? QVariant() : QVariant(m_rows.at(index.row()).bgm.name);
    default:
        return {};
    }
}

// A uid names one row for its whole life, whereas a track id can belong to a leaving row and its
// replacement at once. Returns -1 when the row is gone.
int UserMusicModel::rowOf(quint64 uid) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).uid == uid)
            return i;
    return -1;
}

// Leaving rows are skipped, so a track that returns while its old row slides out is treated as
// new.
int UserMusicModel::rowOfId(const QString& id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (!m_rows.at(i).leaving && m_rows.at(i).bgm.id == id)
            return i;
    return -1;
}

// Animations may still be running, but m_nextUid is not reset, so their uids match no later row
// and their ticks do nothing.
void UserMusicModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_footer = false;
    endResetModel();
}

void UserMusicModel::insertRow(int at, const UserBgm& bgm, bool growIn)
{
    beginInsertRows({}, at, at);
    m_rows.insert(at, Row{bgm, m_nextUid++, growIn ? 0.0 : 1.0, 0, false});
    endInsertRows();
    // Sent only after the insertion is complete, so listeners can use the index, and before the
    // growth animation begins.
    emit rowWidgetNeeded(at);
    if (growIn)
        animate(m_rows.at(at).uid, false);
}

void UserMusicModel::removeRowNow(int row)
{
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void UserMusicModel::changed(int row)
{
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::SizeHintRole});
}

// Brings the rows in line with tracks while leaving rows finish their exit. Ids in animated matter
// only for rows whose track has disappeared.
void UserMusicModel::sync(const QList<UserBgm>& tracks, bool footerWhenFirstShown, const QSet<QString>& animated)
{
    const bool wasEmpty = m_rows.isEmpty();
    if (wasEmpty && !tracks.isEmpty()) {
        // The list is being built: every row shows at once, and whether it
        // ends with the footer is decided now.
        beginResetModel();
        m_rows.clear();
        for (const UserBgm& t : tracks)
            m_rows.append(Row{t, m_nextUid++, 1.0, 0, false});
        // Decided only when the list goes from empty to filled; later calls keep this choice until
        // clear().
        m_footer = footerWhenFirstShown;
        endResetModel();
        for (int i = 0; i < rowCount(); ++i)
            emit rowWidgetNeeded(i);
        return;
    }
    QSet<QString> ids;
    for (const UserBgm& t : tracks)
        ids.insert(t.id);
    // Rows whose track is gone leave: a deletion slides out, anything else at once.
    for (int r = static_cast<int>(m_rows.size()) - 1; r >= 0; --r) {
        const Row& row = m_rows.at(r);
        if (row.leaving || ids.contains(row.bgm.id))
            continue;
        if (animated.contains(row.bgm.id))
            animateRemove(row.bgm.id);
        else
            removeRowNow(r);
    }
    // Up to r, rows that are not leaving already match the tracks handled so far. From [a, b, c]
    // to [c, a, b], c is found at 2, removed and put in at 0, and a and b then match in place.
    int r = 0;
    for (const UserBgm& t : tracks) {
        while (r < m_rows.size() && m_rows.at(r).leaving)
            ++r;
        if (r < m_rows.size() && m_rows.at(r).bgm.id == t.id) {
            if (!(m_rows.at(r).bgm == t)) {
                // The row keeps its uid and height, so an animation under way carries on; only its
                // widget has to be renewed.
                m_rows[r].bgm = t;
                emit rowWidgetNeeded(r);
            }
            ++r;
            continue;
        }
        const int elsewhere = rowOfId(t.id);
        if (elsewhere > r) {
            // A moved track gets a fresh row at full height without animation, while a track not
            // found further down grows in.
            removeRowNow(elsewhere);
            insertRow(r, t, false);
        } else {
            insertRow(r, t, true);
        }
        ++r;
    }
    // Whatever is left after the last track (a duplicate id) goes too.
    for (int i = static_cast<int>(m_rows.size()) - 1; i >= r; --i)
        if (!m_rows.at(i).leaving)
            removeRowNow(i);
}

void UserMusicModel::animateRemove(const QString& id)
{
    const int row = rowOfId(id);
    if (row < 0)
        return;
    // Marked before animating, so a second call for the same id finds no row and starts no second
    // animation.
    m_rows[row].leaving = true;
    animate(m_rows.at(row).uid, true);
}

void UserMusicModel::animate(quint64 uid, bool leaving)
{
    const auto apply = [this, uid, leaving](double t) {
        const int row = rowOf(uid);
        // The row may have been removed or the model cleared since the last tick.
        if (row < 0)
            return;
        if (!leaving) {
            m_rows[row].height = t;
            changed(row);
            return;
        }
        // First half: slide out to the right by one row width; second half: close up.
        const double slide = qMin(1.0, t * 2.0);
        const double shrink = qMax(0.0, t * 2.0 - 1.0);
        // Slide is in thousandths of the row width. At t = 0.25 the eased value is 0.5, giving
        // 500; at t = 0.75 it stays at 1000 while the height has fallen to 1 - 0.875 = 0.125.
        const int slidePx = qRound(QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(slide) * 1000);
        if (slidePx != m_rows[row].slide) {
            m_rows[row].slide = slidePx;
            emit rowSlideChanged(row, slidePx);
        }
        m_rows[row].height = 1.0 - QEasingCurve(QEasingCurve::OutCubic).valueForProgress(shrink);
        changed(row);
        // Removal comes last, since the steps above still index this row.
        if (t >= 1.0)
            removeRowNow(row);
    };
    // Jumps straight to the end state, so a leaving row is already removed when this returns and
    // callers must not reuse its index.
    if (!AppRouter::animationsEnabled()) {
        apply(1.0);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(leaving ? 400 : 250);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [apply](const QVariant& v) { apply(v.toDouble()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- UserMusicListView ---------------------------------------------------------

UserMusicListView::UserMusicListView(QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("userMusicList"));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    // Row heights differ during animations, and the footer has its own height, so the view must
    // ask for each size.
    setUniformItemSizes(false);
    setSpacing(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

} // namespace vemora::select_music
