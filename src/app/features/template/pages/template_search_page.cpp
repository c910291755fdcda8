/*
 * Searches templates as the user types and closes the page with the one picked. Text from the
 * field goes to the shared TemplateListUi, whose stateChanged signal leads back to render, which
 * puts one of four views in the stacked body. The page keeps no search data of its own, so what it
 * shows follows from that state alone. Picking a card, "取消" and a back request share one guard,
 * m_leaving: the first to pass it stops the music and removes the page from the router.
 */
#include "features/template/pages/template_search_page.h"

#include "features/template/providers/template_provider.h"
#include "features/template/widgets/template_card_list.h"
#include "features/template/widgets/template_skeleton_list.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/music_player.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/focus_ring.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

namespace {

// The values are indexes into m_body, so their order must match the addWidget calls in the
// constructor and the names in showing(). For example, resultsView is 3: the paginator, added
// fourth, reported as "results".
enum Body { hintView, skeletonView, noResultsView, resultsView };

// The search icon, drawn in the theme's faint text colour.
class SearchIcon : public QWidget {
public:
    SearchIcon(int size, bool faint, QWidget* parent = nullptr) : QWidget(parent), m_faint(faint)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Read at each paint, so a repaint after a theme change picks up the new colour.
        const ColorScheme& colors = AppTheme::current().colors;
        QColor color = colors.onSurfaceVariant;
        if (m_faint)
            color.setAlphaF(0.35);
        QPainter p(this);
        p.drawPixmap(rect(), renderSvgIcon(QStringLiteral(":/assets/svgs/ic_search_white.svg"), size(), color,
                                           devicePixelRatioF()));
    }

private:
    bool m_faint;
};

// A large faded search icon above a text.
QWidget* iconAboveText(const QString& text, const char* name)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setSpacing(12);
    // The spare height is split 2 to 3 with the stretch below the text, which sets the pair a
    // little above the middle: of 100 px to spare, 40 go above and 60 below.
    l->addStretch(2);
    l->addWidget(new SearchIcon(64, true), 0, Qt::AlignHCenter);
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("textRole", QStringLiteral("subdued"));
    l->addWidget(label);
    l->addStretch(3);
    return w;
}

} // namespace

TemplateSearchPage::TemplateSearchPage(AppRouter& router, QWidget* parent)
    : QWidget(parent), m_router(&router), m_container(router.container())
{
    setObjectName(QStringLiteral("TemplateSearchPage"));
    setAutoFillBackground(true);
    m_ui = m_container.read(templateListUiProvider);
    m_player = m_container.read(musicPlayerProvider);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: the search box filling the width, then "取消".
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("templateSearchHeader"));
    header->setProperty("appBar", true);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(56);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(16, 10, 8, 10);
    hl->setSpacing(8);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("templateSearchBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(12, 0, 12, 0);
    bl->setSpacing(8);
    bl->addWidget(new SearchIcon(18, false));
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜索模板"));
    m_field->setAccessibleName(QStringLiteral("搜索模板"));
    m_field->setClearButtonEnabled(false);
    // textChanged also fires for text set by code, so the keyword follows the field however it is
    // filled.
    connect(m_field, &QLineEdit::textChanged, this, &TemplateSearchPage::onSearchChanged);
    bl->addWidget(m_field, 1);
    // The keyboard focus shows as the ring around the whole box.
    box->setFocusProxy(m_field);
    FocusRing::setShape(box, 18);
    hl->addWidget(box, 1);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("templateSearchCancel"));
    cancel->setProperty("buttonStyle", QStringLiteral("onAppBar"));
    cancel->setCursor(Qt::PointingHandCursor);
    connect(cancel, &QPushButton::clicked, this, &TemplateSearchPage::onCancel);
    hl->addWidget(cancel);
    layout->addWidget(header);

    // Body.
    m_body = new QStackedWidget;
    m_body->addWidget(iconAboveText(QStringLiteral("输入关键词搜索模板"), "searchHint"));
    m_body->addWidget(new TemplateSkeletonList(m_container));
    m_body->addWidget(iconAboveText(QStringLiteral("未找到相关模板"), "noResults"));
    // The callback holds a guarded pointer instead of a bare this, so a tap reported after the
    // page is destroyed does nothing.
    QPointer<TemplateSearchPage> self(this);
    m_results = new TemplateCardList(m_container, [self](const Template& t) {
        if (self)
            self->choose(t);
    });
    // The paginator wraps the card list and is itself the fourth body view; adding m_results to
    // the stack directly would take it out of the paginator.
    m_paginator = new Paginator(m_results);
    m_paginator->setLoadMoreThreshold(200);
    m_paginator->setOnLoadMore(listAction(this, &TemplateSearchPage::m_ui, &TemplateListUi::loadMoreSearch));
    m_body->addWidget(m_paginator);
    layout->addWidget(m_body, 1);

    // The signal reports later changes only, so render also runs once here for the state as it
    // stands. With the page as receiver, Qt drops the connection when the page goes, even if m_ui
    // lives on elsewhere.
    connect(m_ui.get(), &Notifier::stateChanged, this, &TemplateSearchPage::render);
    render();
}

bool TemplateSearchPage::isShown() const { return pageShown(this, m_router); }

QString TemplateSearchPage::showing() const
{
    static const char* names[] = {"hint", "skeleton", "noResults", "results"};
    return QString::fromLatin1(names[m_body->currentIndex()]);
}

// Qt sends a show event each time the page becomes visible again, so the flag limits the reset to
// the first one. Coming back to a page that was hidden keeps the keyword and its results.
void TemplateSearchPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    // Every visit starts empty (before anything can be typed), with the
    // keyboard in the field.
    if (isShown())
        m_ui->clearSearch();
    QPointer<TemplateSearchPage> self(this);
    // Focus waits for the next turn of the event loop, after the current show event is done. The
    // page may have been left or covered by then, hence the second isShown check.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isShown())
            return;
        self->m_field->setFocus(Qt::OtherFocusReason);
    });
}

// The tests run from the most to the least decisive. An empty keyword gives the hint whatever else
// the state holds. A search in progress gives the skeleton only with no results: with 5 cards from
// before, those cards stay up while it loads.
void TemplateSearchPage::render()
{
    const TemplateListUiState& s = m_ui->state();
    Body view;
    if (s.searchKeyword.isEmpty())
        view = hintView;
    else if (s.isSearchLoading && s.searchResults.isEmpty())
        view = skeletonView;
    else if (s.searchResults.isEmpty())
        view = noResultsView;
    else
        view = resultsView;
    // The cards are set before the stack switches, so the list appears with current content. The
    // other views leave the old cards in the hidden list.
    if (view == resultsView) {
        m_results->column()->setTemplates(s.searchResults, s.searchKeyword);
        m_results->column()->setFooterState(s.isSearchLoadingMore, s.searchHasMore);
    }
    m_body->setCurrentIndex(view);
}

void TemplateSearchPage::onSearchChanged(const QString& text) { m_ui->setSearchKeyword(text); }

void TemplateSearchPage::onCancel()
{
    if (m_leaving || !isShown())
        return;
    // Set before the removal, so a second click or a back press that comes while the page is
    // closing cannot remove it twice.
    m_leaving = true;
    detach(m_player->stop()); // not waited for
    m_router->remove(this);
}

// Reports the request as handled even when onCancel ignored it, because leaving is this page's own
// decision.
bool TemplateSearchPage::onBackRequest()
{
    onCancel();
    return true;
}

// Uses the same guard as onCancel, so of a card tap and a cancel in quick succession only the
// first counts. The item travels as the result of the removal, where onCancel passes none.
void TemplateSearchPage::choose(const Template& item)
{
    if (m_leaving || !isShown())
        return;
    m_leaving = true;
    detach(m_player->stop());
    m_router->remove(this, item);
}

} // namespace vemora
