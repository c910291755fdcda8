/*
 * Shows category tabs over a list of speakers and closes with the tapped speaker as its result.
 * The notifier's state drives the page: each stateChanged runs rebuild(), which picks the body,
 * and from there rebuildList(), which picks what stands under the tabs. The page never reads a
 * load's result directly; it starts the load and waits for the next state. Keys of what is on
 * screen (m_showing, m_tabsKey, m_listShowing, m_shownIds) let a pass keep widgets that are still
 * right.
 */
#include "features/speaker/pages/choose_speaker_page.h"

#include "features/speaker/providers/speaker_provider.h"
#include "features/speaker/widgets/speaker_category_tabs.h"
#include "features/speaker/widgets/speaker_item_widget.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/frame_ticker.h"
#include "shared/services/music_player.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/paginator.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vemora {

namespace {

QLabel* centredText(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("textRole", QStringLiteral("subdued"));
    return label;
}

// Sums up all that the tabs depend on, so that equal keys mean the tabs can stay. With "a"
// selected and one category a/News the key is "a|a", \x1f, "News", \x1e; the control characters
// keep id and name apart, so "ab"+"c" differs from "a"+"bc".
QString categoriesKey(const QList<SpeakerCategory>& categories, const QString& selected)
{
    QString key = selected + QLatin1Char('|');
    for (const SpeakerCategory& c : categories)
        key += c.id + QLatin1Char('\x1f') + c.name + QLatin1Char('\x1e');
    return key;
}

// A finished task for callbacks that must return one although the page is gone.
QCoro::Task<> nothingToDo() { co_return; }

} // namespace

ChooseSpeakerPage::ChooseSpeakerPage(AppRouter& router, QWidget* parent)
    : QWidget(parent), m_router(&router), m_container(router.container()),
      m_speakers(router.container().read(speakerProvider)),
      m_music(router.container().read(musicPlayerProvider))
{
    setObjectName(QStringLiteral("ChooseSpeakerPage"));
    setAutoFillBackground(true);
    PageGuard self(this, m_router);
    m_layout = addAppBarColumn(this, QStringLiteral("选主播"), [self] {
        if (self && self->m_router)
            self->m_router->remove(self);
    });
    // Connecting before the first rebuild means no state change is missed, and a cache filled
    // earlier shows at once.
    connect(m_speakers.get(), &SpeakerNotifier::stateChanged, this, &ChooseSpeakerPage::rebuild);
    rebuild();

    // The load starts from a frame callback rather than inside the constructor. The page may be
    // gone by then, so self is checked first.
    m_container.read(frameTickerProvider)->scheduleFrameCallback([self] {
        if (self) {
            // The local copy keeps the notifier alive through the call, even if a listener to its
            // state change deletes this page.
            std::shared_ptr<SpeakerNotifier> speakers = self->m_speakers;
            speakers->loadCategories();
        }
    });
}

ChooseSpeakerPage::~ChooseSpeakerPage()
{
    // A sample never keeps playing after the picker has closed.
    stopSample();
}

void ChooseSpeakerPage::stopSample()
{
    std::shared_ptr<MusicPlayer> player = m_music;
    detach(player->stop());
}

// Makes `widget` the body and records its name; passing the current body again only updates the
// name.
void ChooseSpeakerPage::setBody(QWidget* widget, const QString& showing)
{
    // Deletion is deferred because the old body can still be running its own handler: the retry
    // button's callback starts a refresh, whose loading state leads straight back here.
    if (m_body && m_body != widget)
        m_body->deleteLater();
    if (m_body != widget) {
        m_body = widget;
        m_layout->addWidget(widget, 1);
    }
    m_showing = showing;
}

void ChooseSpeakerPage::rebuild()
{
    const SpeakerState& state = m_speakers->state();
    // Loading is tested before error, and error before empty, so a refresh hides categories that
    // are already cached.
    if (state.isCategoriesLoading) {
        if (m_showing != QLatin1String("loading"))
            setBody(new DefaultLoadingIndicator, QStringLiteral("loading"));
        return;
    }
    if (state.categoriesError) {
        PageGuard self(this, m_router);
        // Built anew on each pass that finds an error, so the text is the current message.
        setBody(new DefaultErrorIndicator(
                    *state.categoriesError,
                    [self] {
                        if (self) {
                            std::shared_ptr<SpeakerNotifier> speakers = self->m_speakers;
                            speakers->refreshCategories();
                        }
                    },
                    QStringLiteral("重试")),
                QStringLiteral("error"));
        return;
    }
    if (state.categories.isEmpty()) {
        if (m_showing != QLatin1String("noCategories"))
            setBody(centredText(QStringLiteral("暂无分类数据"), "noCategories"), QStringLiteral("noCategories"));
        return;
    }
    // Runs once, when categories first arrive; later passes keep the selection. The load is put
    // off to a frame callback because loadSpeakers() sets state at once, which would enter
    // rebuild() again in the middle of this pass.
    if (!m_selectedCategoryId || m_selectedCategoryId->isEmpty()) {
        m_selectedCategoryId = state.categories.first().id;
        const QString first = *m_selectedCategoryId;
        PageGuard self(this, m_router);
        m_container.read(frameTickerProvider)->scheduleFrameCallback([self, first] {
            if (self) {
                std::shared_ptr<SpeakerNotifier> speakers = self->m_speakers;
                speakers->loadSpeakers(first);
            }
        });
    }
    // After another body has taken over, m_content can still be non-null while its deleteLater()
    // is pending. Comparing it with m_body shows that a new one is needed. The cleared keys make
    // the tabs and the list be built again inside it.
    if (!m_content || m_body != m_content) {
        m_content = new QWidget;
        auto* v = new QVBoxLayout(m_content);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        m_tabsKey.clear();
        m_listShowing.clear();
        setBody(m_content, QStringLiteral("content"));
    }
    auto* contentLayout = static_cast<QVBoxLayout*>(m_content->layout());
    const QString key = categoriesKey(state.categories, *m_selectedCategoryId);
    if (key != m_tabsKey) {
        m_tabsKey = key;
        delete m_tabs;
        PageGuard self(this, m_router);
        m_tabs = new SpeakerCategoryTabs(state.categories, *m_selectedCategoryId, [self](const QString& id) {
            if (self)
                self->selectCategory(id);
        });
        contentLayout->insertWidget(0, m_tabs);
    }
    rebuildList();
}

// Needs m_content and m_selectedCategoryId to be set, which rebuild() sees to before calling.
void ChooseSpeakerPage::rebuildList()
{
    const SpeakerState& state = m_speakers->state();
    const QString id = *m_selectedCategoryId;
    const auto entry = state.getCategoryState(id);
    const QList<Speaker> speakers = state.getSpeakersForCategory(id);
    auto* contentLayout = static_cast<QVBoxLayout*>(m_content->layout());

    QString showing;
    // The skeleton stands only while there is nothing to show. A category that is loading but
    // already has speakers keeps its list, and the footer shows the progress.
    if (!entry || (entry->isLoading && speakers.isEmpty()))
        showing = QStringLiteral("skeleton");
    else if (speakers.isEmpty())
        showing = QStringLiteral("noSpeakers");
    else
        showing = QStringLiteral("list");
    m_showing = showing;

    if (showing != m_listShowing) {
        m_listShowing = showing;
        delete m_listHolder;
        m_paginator = nullptr;
        m_footer = nullptr;
        m_rows = nullptr;
        // The rows went with the old holder, so forgetting their ids makes a new list fill itself
        // below.
        m_shownIds.clear();
        if (showing == QLatin1String("skeleton")) {
            auto* scroll = new QWidget;
            auto* v = new QVBoxLayout(scroll);
            v->setContentsMargins(0, 0, 0, 0);
            v->addWidget(new SpeakerSkeletonList(10));
            v->addStretch();
            m_listHolder = scroll;
        } else if (showing == QLatin1String("noSpeakers")) {
            m_listHolder = centredText(QStringLiteral("暂无发音人"), "noSpeakers");
        } else {
            auto* area = new QScrollArea;
            area->setObjectName(QStringLiteral("speakerList"));
            area->setFrameShape(QFrame::NoFrame);
            area->setWidgetResizable(true);
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_rows = new QWidget;
            auto* rowsLayout = new QVBoxLayout(m_rows);
            rowsLayout->setContentsMargins(0, 0, 0, 0);
            rowsLayout->setSpacing(0);
            auto* noMore = new DefaultNoMoreIndicator(QStringLiteral("上面是所有的主播啦"));
            QFont f = noMore->font();
            f.setPixelSize(14);
            noMore->setFont(f);
            m_footer = new PaginatorFooter(entry->isLoading, entry->hasMore, noMore);
            // Footer and stretch go in first. Rows are later inserted at indexes 0 to n-1, which
            // keeps them above both.
            rowsLayout->addWidget(m_footer);
            rowsLayout->addStretch();
            area->setWidget(m_rows);
            applyAppScrollBehavior(area);
            m_paginator = new Paginator(area);
            m_paginator->setLoading(false);
            m_paginator->setEmpty(false);
            m_paginator->setEmptyWidget(centredText(QStringLiteral("暂无发音人"), "noSpeakers"));
            m_paginator->setLoadMoreThreshold(100);
            m_paginator->setRefreshEdgeOffset(0);
            const ColorScheme& colors = AppTheme::current().colors;
            m_paginator->setRefreshColors(colors.primary, colors.surface);
            PageGuard self(this, m_router);
            // A plain lambda that passes on the notifier's task. It is no coroutine itself, so its
            // captures are not read after it returns, and loadSpeakers() holds its own copy of the
            // id.
            m_paginator->setOnRefresh([self, id]() -> QCoro::Task<> {
                if (!self)
                    return nothingToDo();
                std::shared_ptr<SpeakerNotifier> speakers = self->m_speakers;
                return speakers->loadSpeakers(id, true);
            });
            m_paginator->setOnLoadMore([self, id]() -> QCoro::Task<> {
                if (!self)
                    return nothingToDo();
                std::shared_ptr<SpeakerNotifier> speakers = self->m_speakers;
                return speakers->loadSpeakers(id);
            });
            m_listHolder = m_paginator;
        }
        contentLayout->addWidget(m_listHolder, 1);
    }

    if (showing != QLatin1String("list"))
        return;
    // Done on each pass, before the id check, because loading and hasMore can change while the ids
    // stay the same.
    m_footer->setState(entry->isLoading, entry->hasMore);
    QList<qint64> ids;
    for (const Speaker& s : speakers)
        ids.append(s.id);
    // A change that touches only the flags ends here and leaves the rows, with their focus and
    // sample buttons, in place.
    if (ids == m_shownIds)
        return;
    m_shownIds = ids;
    auto* rowsLayout = static_cast<QVBoxLayout*>(m_rows->layout());
    // findChildren() returns a separate list, so deleting rows while walking it is fine. A changed
    // list is rebuilt whole: growing from 20 ids to 40 creates 40 new rows.
    for (SpeakerItemWidget* row : m_rows->findChildren<SpeakerItemWidget*>())
        delete row;
    PageGuard self(this, m_router);
    for (int i = 0; i < speakers.size(); ++i) {
        auto* row = new SpeakerItemWidget(speakers.at(i), m_music);
        // The handler keeps its own copy, since `speakers` ends with this call.
        const Speaker speaker = speakers.at(i);
        connect(row, &QAbstractButton::clicked, this, [self, speaker] {
            if (self && self->m_router)
                self->m_router->remove(self, speaker);
        });
        rowsLayout->insertWidget(i, row);
    }
}

// The order matters: the sample stops while its row still exists, rebuild() then shows the new tab
// with cached rows or a skeleton, and the load follows, reporting back through stateChanged.
void ChooseSpeakerPage::selectCategory(const QString& id)
{
    stopSample();
    m_selectedCategoryId = id;
    rebuild();
    std::shared_ptr<SpeakerNotifier> speakers = m_speakers;
    speakers->loadSpeakers(id);
}

} // namespace vemora
