/*
 * Loads the user's works, lets several be ticked and closes with the ticked ones as a QList<Work>.
 * start() loads the works and then their speakers; state changes of the two notifiers lead to
 * render() or renderList(), which rebuild the view from that state. m_selectedIds is the single
 * record of what is ticked: a card reports a toggle, toggle() updates the list, and render()
 * rebuilds the cards and the button from it. m_showing names the current view, so that speaker
 * updates redraw only the list.
 */
#include "features/device/pages/select_works_page.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/widgets/accessible_button.h"

#include "features/device/widgets/device_page_parts.h"
#include "features/device/widgets/elided_label.h"
#include "features/device/widgets/layout_items.h"
#include "features/profile/providers/works_provider.h"
#include "features/speaker/models/speaker_state.h"
#include "features/speaker/providers/speaker_provider.h"
#include "shared/core/router/app_router.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/circle_image.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/svg_icon.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

namespace {

// The 14 x 14 round mark of a card: filled with a check when ticked, an empty ring when not.
class CheckMark : public QWidget {
public:
    // The tick is fixed for the widget's life; a changed selection shows up because the whole card
    // is rebuilt.
    explicit CheckMark(bool checked) : m_checked(checked)
    {
        setObjectName(QStringLiteral("checkMark"));
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Colours are read on every paint, so a repaint after a theme change uses the new ones.
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors.primary);
            p.drawEllipse(rect());
            // Rendered with the widget's pixel ratio, so the tick stays sharp on high-density
            // screens.
            const QPixmap tick = renderSvgIcon(QStringLiteral(":/assets/svgs/ic_check.svg"), QSize(10, 10),
                                               colors.onPrimary, devicePixelRatioF());
            // The 10-pixel tick is centred in the 14-pixel mark: (14 - 10) / 2 leaves 2 on each
            // side.
            p.drawPixmap(QRect(QPoint(2, 2), QSize(10, 10)), tick);
        } else {
            // The outline colour, made to stand out (3:1, with room for the smoothed
            // edge of a thin ring) from the card in both themes.
            p.setPen(QPen(readableOn(colors.outline, colors.surfaceContainerHigh, 3.6), 1.5));
            p.setBrush(Qt::NoBrush);
            // A pen draws half its width outside the path. Insetting by 0.75, half of 1.5, gives a
            // ring path 12.5 wide whose outer edge is exactly 14, so nothing is clipped.
            p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        }
    }

private:
    bool m_checked = false;
};

// A work's card: the whole card is one checkable button.
class WorkPickCard : public QAbstractButton {
public:
    explicit WorkPickCard(bool checked)
    {
        AccessibleButton::readAsOne(this);
        setObjectName(QStringLiteral("workCard"));
        setCheckable(true);
        // Set before buildWorkItem() connects to toggled, so restoring a tick is not taken for a
        // click.
        setChecked(checked);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Fixed height makes sizeHint() binding vertically, so cards keep their content height
        // when the list is taller than its cards.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // A button does not size itself from a layout placed inside it, so the layout's hint is passed
    // on; 300 x 96 applies only until a layout is set.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(300, 96); }

protected:
    // Paints just the background. The text given to the button is never drawn here; the child
    // labels show the title.
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors.surfaceContainerHigh);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    }
};

QLabel* smallLabel(const QString& text, int pixels, const QString& role = {})
{
    auto* label = new QLabel(text);
    // Speaker names are data, so a name such as "<b>A</b>" is shown literally and not as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    if (!role.isEmpty())
        label->setProperty("textRole", role);
    // Lets clicks on the label fall through to the card, which is the actual button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// A work without a speaker ID gives no speaker and skips the lookup; the card then falls back to
// its placeholder name and avatar.
std::optional<Speaker> SelectWorksPage::findSpeaker(const SpeakerState& state, std::optional<qint64> speakerId)
{
    if (!speakerId)
        return std::nullopt;
    return state.speaker(*speakerId);
}

SelectWorksPage::SelectWorksPage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(&router)
{
    setObjectName(QStringLiteral("SelectWorksPage"));
    setAutoFillBackground(true);
    m_works = router.container().read(worksProvider);
    m_speakers = router.container().read(speakerProvider);

    QPointer<SelectWorksPage> self(this);
    m_stack = addBarAndStack(this, &router, QStringLiteral("选择作品"));
    m_loadingView = new DefaultLoadingIndicator;
    m_stack->addWidget(m_loadingView);
    m_messageView = new QWidget;
    auto* messageLayout = new QVBoxLayout(m_messageView);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_messageView);

    auto* scroll = plainScrollArea();
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->setSpacing(0);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(12);
    bodyLayout->addLayout(m_cards);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    applyAppScrollBehavior(scroll);
    m_listView = scroll;
    m_stack->addWidget(m_listView);
    // Comes after addBarAndStack(), whose layout it extends, and before the first render(), which
    // writes to the m_confirm button created here.
    layout()->addWidget(buildBottomButton());

    connect(m_works.get(), &Notifier::stateChanged, this, [this] { render(); });
    // Speakers arrive after the works, so the cards are rebuilt to fill in names and avatars. The
    // other views show no speaker and are left alone.
    connect(m_speakers.get(), &Notifier::stateChanged, this, [this] {
        if (m_showing == QLatin1String("list"))
            renderList();
    });
    render();
    // Loading starts from the event loop once construction is over; the render() above has already
    // shown the view for the notifier's current state.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            detach(self->start());
        }
    });
}

bool SelectWorksPage::isShown() const { return pageShown(this, m_router); }

QCoro::Task<> SelectWorksPage::start()
{
    QPointer<SelectWorksPage> self(this);
    // Local handles keep both notifiers alive across the awaits, even if the page is deleted while
    // they run.
    std::shared_ptr<WorkListNotifier> works = m_works;
    std::shared_ptr<SpeakerNotifier> speakers = m_speakers;
    co_await works->loadWorks();
    if (!self)
        co_return;
    // A failed load leaves another state here and there is nothing to preload; render() shows the
    // error through stateChanged. The pointer refers into the notifier's state, so it is not used
    // after the next await.
    const auto* loaded = std::get_if<work_list_state::Loaded>(&works->state());
    if (!loaded)
        co_return;
    // Each speaker is requested once: works with speakers 7, 7, none and 9 give the list 7, 9.
    QList<qint64> ids;
    for (const Work& work : loaded->works) {
        const std::optional<qint64> id = work.param ? work.param->speakerId : std::nullopt;
        if (id && !ids.contains(*id))
            ids.append(*id);
    }
    if (!ids.isEmpty())
        co_await speakers->preloadSpeakers(ids);
}

// Flips one ID and redraws everything that depends on the selection: the marks, the count and
// whether the button is enabled.
void SelectWorksPage::toggle(const QString& id)
{
    if (m_selectedIds.contains(id))
        m_selectedIds.removeAll(id);
    else
        m_selectedIds.append(id);
    render();
}

void SelectWorksPage::confirm()
{
    const auto* loaded = std::get_if<work_list_state::Loaded>(&m_works->state());
    if (!loaded || !m_router)
        return;
    // Walks the loaded works and not the ticks, so the result follows the list's order: ticking C
    // and then A in A, B, C returns A, C. An ID that is no longer in the list is skipped.
    QList<Work> chosen;
    for (const Work& work : loaded->works) {
        if (m_selectedIds.contains(work.id))
            chosen.append(work);
    }
    m_router->remove(this, std::any(chosen));
}

void SelectWorksPage::render()
{
    const WorkListState& state = m_works->state();
    // The error and empty views share one container, so the old indicator is cleared on every pass
    // before a new one may be added.
    discardLayoutItems(m_messageView->layout(), true);
    if (const auto* error = std::get_if<work_list_state::Error>(&state)) {
        m_showing = QStringLiteral("error");
        // The retry callback holds the notifier and not the page, so it needs no check that the
        // page still exists.
        std::shared_ptr<WorkListNotifier> works = m_works;
        m_messageView->layout()->addWidget(new DefaultErrorIndicator(error->message, [works] {
            detach(works->loadWorks());
        }, QStringLiteral("重试")));
        m_stack->setCurrentWidget(m_messageView);
    } else if (const auto* loaded = std::get_if<work_list_state::Loaded>(&state)) {
        // A successful load with no works gets its own message, since the list view would be
        // blank.
        if (loaded->works.isEmpty()) {
            m_showing = QStringLiteral("empty");
            m_messageView->layout()->addWidget(
                new DefaultEmptyIndicator(QStringLiteral("暂无配音作品"), {}, QStringLiteral("重试"),
                                         QStringLiteral(":/assets/svgs/ic_nav_music.svg")));
            m_stack->setCurrentWidget(m_messageView);
        } else {
            m_showing = QStringLiteral("list");
            // The cards are rebuilt before the stack switches, so the list never appears with old
            // contents.
            renderList();
            m_stack->setCurrentWidget(m_listView);
        }
    } else {
        m_showing = QStringLiteral("loading");
        m_stack->setCurrentWidget(m_loadingView);
    }
    for (QWidget* w : m_messageView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->show();
    // Runs for every state, so the button always agrees with m_selectedIds: with three ticks it
    // reads "确认添加/已选择（3）" and is enabled, with none it has no number and is disabled.
    m_confirm->setText(m_selectedIds.isEmpty() ? QStringLiteral("确认添加/已选择")
                                               : QStringLiteral("确认添加/已选择（%1）").arg(m_selectedIds.size()));
    m_confirm->setEnabled(!m_selectedIds.isEmpty());
}

void SelectWorksPage::renderList()
{
    // Called by render() and directly on speaker updates, so it clears the old cards itself. The
    // cards sit in one container widget, which makes the whole list a single layout item to
    // replace.
    discardLayoutItems(m_cards, true);
    QWidget* list = buildWorkList();
    m_cards->addWidget(list);
    list->show();
}

QWidget* SelectWorksPage::buildWorkList()
{
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("workList"));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const auto* loaded = std::get_if<work_list_state::Loaded>(&m_works->state());
    // In any state but Loaded the result is an empty container, so the caller always gets a widget
    // it can add.
    if (loaded) {
        const SpeakerState& speakers = m_speakers->state();
        for (const Work& work : loaded->works)
            layout->addWidget(buildWorkItem(work, speakers));
    }
    return list;
}

QWidget* SelectWorksPage::buildWorkItem(const Work& work, const SpeakerState& speakers)
{
    // Read from m_selectedIds and not from the previous card, which is how ticks survive a
    // rebuild.
    const bool checked = m_selectedIds.contains(work.id);
    auto* card = new WorkPickCard(checked);
    card->setProperty("workId", work.id);
    const std::optional<Speaker> speaker = findSpeaker(speakers, work.param ? work.param->speakerId : std::nullopt);
    // Missing parameters, a missing name and an empty name all end up as an empty title, which the
    // next line turns into "未命名".
    const QString title = work.param && work.param->dubbingName ? *work.param->dubbingName : QString();
    const QString shownTitle = title.isEmpty() ? QStringLiteral("未命名") : title;
    card->setAccessibleName(shownTitle);
    card->setText(shownTitle);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* who = new QVBoxLayout;
    who->setSpacing(2);
    QWidget* avatar = nullptr;
    // A missing speaker, no avatar URL and an empty URL all lead to the generic avatar of the same
    // size, so the layout does not shift when the speaker arrives.
    if (speaker && speaker->avatarUrl && !speaker->avatarUrl->isEmpty())
        avatar = new CircleImage(*speaker->avatarUrl, 30);
    else
        avatar = new PersonAvatar(30);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    who->addWidget(avatar, 0, Qt::AlignLeft);
    auto* speakerName = smallLabel(speaker ? speaker->name : QStringLiteral("未知"), 11, QStringLiteral("subdued"));
    speakerName->setObjectName(QStringLiteral("speakerName"));
    who->addWidget(speakerName, 0, Qt::AlignLeft);
    top->addLayout(who);
    // The stretch pushes the mark to the card's right edge.
    top->addStretch();
    auto* mark = new CheckMark(checked);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    top->addWidget(mark, 0, Qt::AlignTop);
    layout->addLayout(top);

    auto* titleLabel = new ElidedLabel(shownTitle);
    titleLabel->setObjectName(QStringLiteral("workTitle"));
    QFont font = titleLabel->font();
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    titleLabel->setFont(font);
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(titleLabel);
    auto* preview = new ElidedLabel(work.textPreview());
    preview->setObjectName(QStringLiteral("workPreview"));
    preview->setProperty("textRole", QStringLiteral("subdued"));
    preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(preview);

    QPointer<SelectWorksPage> self(this);
    // The handler keeps its own copy of the ID, because the Work reference is only good for this
    // call and a reload may replace the list. Its comparison with m_selectedIds ignores a signal
    // that reports what is already recorded, which would otherwise flip the tick back.
    const QString id = work.id;
    // The checked state, which a click and assistive technology's toggle both change.
    connect(card, &QAbstractButton::toggled, this, [self, id](bool on) {
        // The rebuilt list replaces this card later (deleteLater), not now.
        if (self && on != self->m_selectedIds.contains(id))
            self->toggle(id);
    });
    return card;
}

QWidget* SelectWorksPage::buildBottomButton()
{
    auto* bar = new QWidget;
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(16, 8, 16, 16);
    // This first text stands until render() sets the text and the enabled state from the
    // selection.
    m_confirm = new QPushButton(QStringLiteral("确认添加/已选择"));
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setMinimumHeight(44);
    m_confirm->setCursor(Qt::PointingHandCursor);
    QPointer<SelectWorksPage> self(this);
    connect(m_confirm, &QPushButton::clicked, this, [self] {
        if (self)
            self->confirm();
    });
    layout->addWidget(m_confirm);
    return bar;
}

} // namespace vemora
