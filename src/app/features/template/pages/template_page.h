#pragma once

#include "features/template/models/template_models.h"
#include "shared/core/router/app_router.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace vemora {

class MusicPlayer;
class Paginator;
class TemplateCardList;
class TemplateCategories;
class TemplateForCategory;
class TemplateListUi;

class SlidingPages;

// One category's list in the template library: loading, error or empty with
// "重试", or the cards with pull-to-refresh and the next page 200 px before
// the end. Reads (and so loads) its list only once activated; kept alive
// with its scroll position while other tabs show.
class TemplateListView : public QWidget {
    Q_OBJECT
public:
    TemplateListView(Container& container, QString categoryId, std::function<void(const Template&)> onTemplateTap,
                     QWidget* parent = nullptr);
    void activate();
    bool isActive() const { return static_cast<bool>(m_list); }
    const QString& categoryId() const { return m_categoryId; }
    TemplateCardList* cardList() const { return m_cards; }
    Paginator* paginator() const { return m_paginator; }
    // What shows: "loading", "error", "empty" or "list".
    QString showing() const;

private:
    void render();

    Container& m_container;
    QString m_categoryId;
    std::function<void(const Template&)> m_onTemplateTap;
    std::shared_ptr<TemplateForCategory> m_list;
    QStackedWidget* m_stack;
    TemplateCardList* m_cards;
    Paginator* m_paginator;
};

// The template library: one tab per template category over its list, and a
// search box in the app bar. Closes with the chosen Template as its result,
// or with none by the back button.
class TemplatePage : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    TemplatePage(AppRouter& router, std::optional<QString> categoryId, QWidget* parent = nullptr);

    const std::optional<QString>& categoryId() const { return m_categoryId; }
    // The tab shown, -1 until the tabs are built.
    int currentTabIndex() const { return m_tabIndex; }
    QList<QPushButton*> tabs() const { return m_tabs; }
    TemplateListView* listView(int index) const { return m_views.value(index); }
    // What the body shows: "loading", "error", "empty" or "tabs".
    QString showing() const;

    bool onBackRequest() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void selectWhenOnTop(const QString& categoryId);
    void render();
    void buildTabs(const QList<TemplateCategory>& categories);
    void initTabController(const QList<TemplateCategory>& categories);
    void goToTab(int index);
    void markSelectedTab();
    void stopMusicAndPop(std::any result = {});
    void onTemplateTap(const Template& item);
    QCoro::Task<> openSearch();
    bool isShown() const;

    QPointer<AppRouter> m_router;
    Container& m_container;
    std::optional<QString> m_categoryId;
    std::shared_ptr<TemplateCategories> m_categories;
    std::shared_ptr<TemplateListUi> m_ui;
    std::shared_ptr<MusicPlayer> m_player;

    QStackedWidget* m_body = nullptr;
    QScrollArea* m_strip = nullptr;
    QHBoxLayout* m_stripLayout = nullptr;
    SlidingPages* m_pages = nullptr;
    QList<QPushButton*> m_tabs;
    QList<TemplateListView*> m_views;
    QList<TemplateCategory> m_shownCategories;
    std::optional<QString> m_pendingSelection;
    int m_tabIndex = -1;
    bool m_leaving = false;
};

} // namespace vemora
