#pragma once

#include "features/template/models/template_models.h"

#include <QScrollArea>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace vemora {

class Container;
class PaginatorFooter;
class TemplateListItem;

// A column of template cards with the paged list's footer under them. A list
// that grows by a page keeps its cards and appends; any other list builds
// them again.
class TemplateCardColumn : public QWidget {
    Q_OBJECT
public:
    using OnMake = std::function<void(const Template&)>;

    TemplateCardColumn(Container& container, OnMake onMake, QWidget* parent = nullptr);

    void setTemplates(const QList<Template>& templates, const QString& keyword = QString());
    void setFooterState(bool isLoadingMore, bool hasMore);
    const QList<Template>& templates() const { return m_templates; }
    QList<TemplateListItem*> cards() const;
    PaginatorFooter* footer() const { return m_footer; }

private:
    Container& m_container;
    OnMake m_onMake;
    QVBoxLayout* m_cards;
    PaginatorFooter* m_footer;
    QList<Template> m_templates;
    QString m_keyword;
};

// The same column in its own vertical scroll view.
class TemplateCardList : public QScrollArea {
    Q_OBJECT
public:
    TemplateCardList(Container& container, TemplateCardColumn::OnMake onMake, QWidget* parent = nullptr);
    TemplateCardColumn* column() const { return m_column; }

private:
    TemplateCardColumn* m_column;
};

} // namespace vemora
