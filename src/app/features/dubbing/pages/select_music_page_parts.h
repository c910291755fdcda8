#pragma once

// Views of the music picker: the sliding pages of its tabs and categories,
// the track rows, the track lists and the animated list of the user's tracks.

#include "features/dubbing/models/bgm_models.h"
#include "features/dubbing/providers/featured_music_provider.h"
#include "shared/widgets/long_press.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QVariantAnimation>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vemora {

class Container;
class MusicPlayButton;
class MusicPlayer;
class PaginatorFooter;
class Paginator;

namespace select_music {

// A plain, centred, wrapping text; `role` is its "textRole" for the style sheet.
QLabel* centredText(const QString& text, const char* objectName, const char* role = nullptr);
// A message with a "重试" text button under it, both in the middle.
QWidget* errorWithRetry(QLabel* message, std::function<void()> retry);

// One track row: the name, cut with an ellipsis, and the play button. A tap
// elsewhere on the row selects; a long press (or the context-menu key or
// right button) asks for the row's menu when the row has one. A press that
// moves a few pixels is a drag of the list: neither a long press nor a tap.
class MusicRow : public QAbstractButton {
    Q_OBJECT
public:
    MusicRow(std::shared_ptr<MusicPlayer> player, QString name, QString audioUrl, QWidget* parent = nullptr);
    void setCorners(bool first, bool last);
    void setLongPressEnabled(bool on) { m_longPress = on; }
    // Moves the content right by `pixels` (a leaving row).
    void setSlide(int pixels);
    MusicPlayButton* playButton() const { return m_play; }
    QString name() const { return m_name; }
    QSize sizeHint() const override;

    // How long a press must last to count as a long press.
    static constexpr int kLongPressMs = 500;

signals:
    void longPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void placeButton();
    QString m_name;
    MusicPlayButton* m_play;
    LongPress m_press;
    bool m_first = false;
    bool m_last = false;
    bool m_longPress = false;
    bool m_longFired = false;
    int m_slide = 0;
};

// A scrolling list of library tracks with a footer row.
class TrackList : public QWidget {
    Q_OBJECT
public:
    TrackList(std::shared_ptr<MusicPlayer> player, QWidget* parent = nullptr);
    void setTracks(const QList<FeaturedBgm>& tracks, bool isLoadingMore, bool hasMore);
    QScrollArea* scrollArea() const { return m_area; }
    int rowCount() const { return static_cast<int>(m_tracks.size()); }

signals:
    void selected(const QString& name, const QString& audioUrl);

private:
    std::shared_ptr<MusicPlayer> m_player;
    QScrollArea* m_area;
    QVBoxLayout* m_rows;
    PaginatorFooter* m_footer;
    QList<FeaturedBgm> m_tracks;
};

// One category's page: loading, error with retry, "暂无音乐", or its tracks
// with pull-to-refresh and the next page 200 px before the end. Reads its
// list only once activated.
class CategoryPage : public QWidget {
    Q_OBJECT
public:
    CategoryPage(Container& container, QString categoryId, std::shared_ptr<MusicPlayer> player,
                 QWidget* parent = nullptr);
    void activate();
    bool isActive() const { return static_cast<bool>(m_list); }
    const QString& categoryId() const { return m_categoryId; }
    TrackList* trackList() const { return m_tracks; }

signals:
    void selected(const QString& name, const QString& audioUrl);
    void scrolled(int offset);
    // The loaded list was shown for the first time.
    void listShown(QScrollArea* area);

private:
    void render();
    Container& m_container;
    QString m_categoryId;
    std::shared_ptr<BgmForCategory> m_list;
    QStackedWidget* m_stack;
    QLabel* m_error;
    TrackList* m_tracks;
    Paginator* m_paginator;
    bool m_listShown = false;
};

// The picker's own copy of the user's tracks, kept in step with the list
// state by id, plus the footer row. Rows carry a height factor (growing in,
// closing up) and a slide (leaving to the right).
class UserMusicModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        UserBgm bgm;
        quint64 uid = 0;
        double height = 1.0;
        int slide = 0;
        bool leaving = false;
    };
    static constexpr int kRowHeight = 56;

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<Row>& rows() const { return m_rows; }
    bool hasFooter() const { return m_footer; }
    int footerRow() const { return m_footer ? static_cast<int>(m_rows.size()) : -1; }
    int rowOf(quint64 uid) const;
    int rowOfId(const QString& id) const;
    // Makes the rows the tracks, by id: rows whose id left are removed (those
    // in `animated` slide out), new ids are inserted (growing in unless the
    // copy was empty), moved ids take their new place.
    void sync(const QList<UserBgm>& tracks, bool footerWhenFirstShown, const QSet<QString>& animated);
    void clear();
    // Starts the removal animation of the row with that id (nothing when absent or leaving).
    void animateRemove(const QString& id);

signals:
    void rowWidgetNeeded(int row);
    void rowSlideChanged(int row, int slide);

private:
    void insertRow(int at, const UserBgm& bgm, bool growIn);
    void removeRowNow(int row);
    void animate(quint64 uid, bool leaving);
    void changed(int row);
    QList<Row> m_rows;
    bool m_footer = false;
    quint64 m_nextUid = 1;
};

// The list view of the user's tracks: one row widget per track, the footer
// last; it lays its rows out again whenever a row's height changes.
class UserMusicListView : public QListView {
    Q_OBJECT
public:
    explicit UserMusicListView(QWidget* parent = nullptr);
    void relayout() { scheduleDelayedItemsLayout(); }
};

} // namespace select_music
} // namespace vemora
