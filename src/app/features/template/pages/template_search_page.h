#pragma once

#include "features/template/models/template_models.h"
#include "shared/core/router/app_router.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace vemora {

class MusicPlayer;
class Paginator;
class TemplateCardList;
class TemplateListUi;

// The template search: a field whose words search all templates, and the
// paged results. Closes with the chosen Template, or with none by "取消".
class TemplateSearchPage : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    explicit TemplateSearchPage(AppRouter& router, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    TemplateCardList* results() const { return m_results; }
    // What the body shows: "hint", "skeleton", "noResults" or "results".
    QString showing() const;

    bool onBackRequest() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void onSearchChanged(const QString& text);
    void onCancel();
    void choose(const Template& item);
    bool isShown() const;

    QPointer<AppRouter> m_router;
    Container& m_container;
    std::shared_ptr<TemplateListUi> m_ui;
    std::shared_ptr<MusicPlayer> m_player;
    QLineEdit* m_field = nullptr;
    QStackedWidget* m_body = nullptr;
    TemplateCardList* m_results = nullptr;
    Paginator* m_paginator = nullptr;
    bool m_firstFrameDone = false;
    bool m_leaving = false;
};

} // namespace vemora
