/*
 * Keeps the picker's widgets in guarded pointers, because a rebuild deletes and replaces them,
 * next to the keys that tell which of them are still current. m_showing names what the page shows
 * as a whole, while m_listShowing covers just the area under the tabs. The accessors give null for
 * a piece that has not been built or has been deleted.
 */
#pragma once

#include "features/speaker/widgets/speaker_category_tabs.h"
#include "shared/core/router/app_router.h"
#include "shared/widgets/paginator.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace vemora {

class MusicPlayer;
class Paginator;
class PaginatorFooter;
class SpeakerCategoryTabs;
class SpeakerNotifier;
class SpeakerSkeletonList;

// The full speaker picker: category tabs over the selected category's
// speakers. A tapped speaker is the page's result; back returns nothing.
class ChooseSpeakerPage : public QWidget {
    Q_OBJECT
public:
    explicit ChooseSpeakerPage(AppRouter& router, QWidget* parent = nullptr);
    ~ChooseSpeakerPage() override;

    std::optional<QString> selectedCategoryId() const { return m_selectedCategoryId; }
    // What the body shows: "loading", "error", "noCategories", "skeleton", "noSpeakers" or "list".
    QString showing() const { return m_showing; }
    SpeakerCategoryTabs* tabs() const { return m_tabs; }
    Paginator* paginator() const { return m_paginator; }
    PaginatorFooter* footer() const { return m_footer; }

private:
    void rebuild();
    void rebuildList();
    void selectCategory(const QString& id);
    void stopSample();
    void setBody(QWidget* widget, const QString& showing);

    // Not owned; it can go before the page, so it is tested before use.
    QPointer<AppRouter> m_router;
    Container& m_container;
    std::shared_ptr<SpeakerNotifier> m_speakers;
    std::shared_ptr<MusicPlayer> m_music;
    // Unset until categories arrive, when rebuild() takes the first one.
    std::optional<QString> m_selectedCategoryId;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_body;
    // Holds the tabs and the list. It is on screen only while m_body points to it as well.
    QPointer<QWidget> m_content;
    QPointer<SpeakerCategoryTabs> m_tabs;
    QPointer<QWidget> m_listHolder;
    QPointer<Paginator> m_paginator;
    QPointer<PaginatorFooter> m_footer;
    QPointer<QWidget> m_rows;
    // Ids of the rows in display order, compared to decide whether the rows must be rebuilt.
    QList<qint64> m_shownIds;
    QString m_tabsKey;
    QString m_showing;
    QString m_listShowing;
};

} // namespace vemora
