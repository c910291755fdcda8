/*
 * Stacks template cards above a paging footer, and offers the same stack inside a scroll area.
 * Callers pass the whole list each time; the column compares it with the list it kept and then
 * does nothing, appends the new tail or rebuilds. Keeping existing cards on append preserves their
 * expanded state and speaker data.
 */
#include "features/template/widgets/template_card_list.h"

#include "features/template/widgets/template_list_item.h"
#include "shared/widgets/paginator.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace vemora {

TemplateCardColumn::TemplateCardColumn(Container& container, OnMake onMake, QWidget* parent)
    : QWidget(parent), m_container(container), m_onMake(std::move(onMake))
{
    setObjectName(QStringLiteral("TemplateCardColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* cards = new QWidget;
    m_cards = new QVBoxLayout(cards);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(10);
    layout->addWidget(cards);
    m_footer = new PaginatorFooter(false, true);
    layout->addWidget(m_footer);
}

QList<TemplateListItem*> TemplateCardColumn::cards() const
{
    QList<TemplateListItem*> out;
    for (int i = 0; i < m_cards->count(); ++i)
        if (auto* card = qobject_cast<TemplateListItem*>(m_cards->itemAt(i)->widget()))
            out.append(card);
    return out;
}

void TemplateCardColumn::setTemplates(const QList<Template>& templates, const QString& keyword)
{
    // Runs before the equality check, so a new keyword still reaches existing cards when the list
    // is unchanged.
    if (keyword != m_keyword) {
        m_keyword = keyword;
        for (TemplateListItem* card : cards())
            card->setKeyword(keyword);
    }
    if (templates == m_templates)
        return;
    // With A, B kept, A, B, C appends only C, while B, A, C or just A rebuilds. An empty kept list
    // counts as a prefix.
    const bool appended = templates.size() >= m_templates.size() && templates.mid(0, m_templates.size()) == m_templates;
    if (!appended) {
        // takeAt() hands over the layout item but not its widget, so both are deleted. Pointers
        // obtained earlier from cards() dangle afterwards.
        while (QLayoutItem* item = m_cards->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    for (qsizetype i = appended ? m_templates.size() : 0; i < templates.size(); ++i) {
        const Template& t = templates.at(i);
        std::function<void()> make;
        // Captures copies, so the callback outlives list changes. Without onMake it stays empty,
        // which disables the card's make button.
        if (m_onMake)
            make = [onMake = m_onMake, t] { onMake(t); };
        m_cards->addWidget(new TemplateListItem(m_container, t, make, m_keyword, 2));
    }
    m_templates = templates;
}

void TemplateCardColumn::setFooterState(bool isLoadingMore, bool hasMore) { m_footer->setState(isLoadingMore, hasMore); }

TemplateCardList::TemplateCardList(Container& container, TemplateCardColumn::OnMake onMake, QWidget* parent)
    : QScrollArea(parent)
{
    setUpListScrollArea(this, QStringLiteral("TemplateCardList"));
    auto* content = new QWidget;
    content->setProperty("templateListBackground", true);
    content->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 10, 12, 0);
    m_column = new TemplateCardColumn(container, std::move(onMake));
    layout->addWidget(m_column);
    layout->addStretch(1);
    setWidget(content);
}

} // namespace vemora
