/*
 * Fills the shared work list page with finished works and adds playing, sending, downloading and
 * re-editing them. A share request arrives from the constructor's inputs or from the editor's
 * result and is kept in m_pendingShare and m_shareWorkId. shareIfPending() watches the list and
 * uses the request up once works are loaded; shareWhenRead() then waits for the toasts before it
 * opens the share dialog. editWork() asks for an edit mode, opens the editor, stores a new request
 * from its result and refreshes the list, which brings shareIfPending() into play again.
 */
#include "features/profile/pages/my_works_page.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"

#include "shared/core/router/app_router.h"
#include "shared/features/share/dialogs/share_dialog.h"
#include "shared/features/share/models/shareable_dubbing.h"
#include "shared/features/share/ui/send_to_device.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/svg_icon.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace vemora {

using namespace work_list_state;

namespace {

// The edit-mode choice: a tap outside the cards closes it without a choice.
class EditModeOverlay : public OverlayDialog {
public:
    using OverlayDialog::OverlayDialog;

protected:
    // An outside press finishes with an empty result, which showEditModeSheet() turns into
    // nullopt. It returns without calling the base handler; presses on the content are passed on.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (content() && !content()->geometry().contains(event->position().toPoint())) {
            finish({});
            return;
        }
        OverlayDialog::mousePressEvent(event);
    }
};

// One tile of the edit-mode choice: the title on one line (scaled down to
// fit), the description on at most two lines, the icon at the top right
// over a faint white circle.
class EditModeCard : public QAbstractButton {
public:
    // The title is stored as the button's text, which paintEvent() reads back through text().
    EditModeCard(bool blue, const QString& title, const QString& description, QString icon, int iconSize)
        : m_blue(blue), m_description(description), m_icon(std::move(icon)), m_iconSize(iconSize)
    {
        setText(title);
        setAccessibleName(title);
        setAccessibleDescription(description);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(106);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {327, 106}; }

protected:
    // Paints the whole tile by hand from fixed offsets and the current width, in this order:
    // background, circle, icon, title, description. The theme is read on each paint, so a repaint
    // is enough to pick up a change.
    void paintEvent(QPaintEvent*) override
    {
        const ThemeData& theme = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tile = m_blue ? QColor(0xE6, 0xF2, 0xFF) : QColor(0xFF, 0xF1, 0xE3);
        if (theme.dark)
            tile = m_blue ? QColor(0x1D, 0x2B, 0x3C) : QColor(0x3A, 0x2B, 0x1C);
        // Over the veil the dark theme's tiles need an edge to stand apart.
        const QColor edge = theme.colors.surfaceEdge;
        // A fully transparent edge colour means no outline at all.
        p.setPen(edge.alpha() > 0 ? QPen(edge, 1) : QPen(Qt::NoPen));
        p.setBrush(tile);
        // The inset of half a pixel keeps the one-pixel outline inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.setPen(Qt::NoPen);

        // In a tile 327 wide with an icon of 40 the box starts at 327 - 40 - 18 = 269, and the
        // circle around it is 52 across.
        const QRect iconBox(width() - m_iconSize - 18, 12, m_iconSize, m_iconSize);
        QColor faint(255, 255, 255, theme.dark ? 40 : 150);
        p.setBrush(faint);
        p.drawEllipse(iconBox.adjusted(-6, -6, 6, 6));
        p.drawPixmap(iconBox, renderSvgIcon(m_icon, iconBox.size(), QColor(), devicePixelRatioF()));

        // Leaves 16 at the left and 12 before the icon: 269 - 28 = 241 in the same example.
        const int textWidth = iconBox.left() - 16 - 12;
        // Starts at 17 pixels and loses one per step, but stops at 9 even if the title is still
        // too wide.
        QFont title = font();
        title.setPixelSize(17);
        title.setBold(true);
        // Scaled down until the title fits on its line.
        while (QFontMetrics(title).horizontalAdvance(text()) > textWidth && title.pixelSize() > 9)
            title.setPixelSize(title.pixelSize() - 1);
        p.setFont(title);
        p.setPen(theme.colors.onSurface);
        p.drawText(QRect(16, 18, textWidth, QFontMetrics(title).height()), Qt::AlignLeft | Qt::AlignVCenter, text());

        QFont body = font();
        body.setPixelSize(13);
        p.setFont(body);
        p.setPen(theme.colors.onSurfaceVariant);
        const QFontMetrics fm(body);
        // The description lies below the icon, so it may use the full width less 16 on each side.
        const int descWidth = width() - 32;
        const QString shown = twoLines(m_description, fm, descWidth);
        p.drawText(QRect(16, 52, descWidth, fm.lineSpacing() * 2 + 2), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   shown);
    }

private:
    // The text cut with an ellipsis so that it fills at most two lines.
    static QString twoLines(const QString& text, const QFontMetrics& fm, int width)
    {
        // The height of 10000 only gives the wrapped text room. With a line spacing of 17 the
        // limit is 35, so two lines of 34 pass and three of 51 do not.
        const QRect full = fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text);
        if (full.height() <= fm.lineSpacing() * 2 + 1)
            return text;
        QString cut = text;
        // Drops one character at a time and measures with the ellipsis included, so the first
        // candidate that fits is the longest.
        while (!cut.isEmpty()) {
            cut.chop(1);
            const QString candidate = cut + QStringLiteral("…");
            if (fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, candidate).height()
                <= fm.lineSpacing() * 2 + 1)
                return candidate;
        }
        // Reached only when even the ellipsis alone is too tall for the limit.
        return QString();
    }

    bool m_blue;
    QString m_description;
    QString m_icon;
    int m_iconSize;
};

} // namespace

// The base class is initialised first, so inputs is still intact when optionsFor() reads it, and
// it is moved into m_inputs afterwards. The body therefore uses the member.
MyWorksPage::MyWorksPage(AppRouter& router, Inputs inputs, QWidget* parent)
    : WorkListPage(router, optionsFor(WorkListKind::works, inputs.enableBatchDelete), parent),
      m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("MyWorksPage"));
    m_pendingShare = m_inputs.showShareDialog;
    m_shareWorkId = m_inputs.workId;
    auto works = list();
    // Connected before the first load is scheduled, so the state change that brings the works is
    // not missed.
    connect(works.get(), &Notifier::stateChanged, this, &MyWorksPage::shareIfPending);
    if (isSignedIn())
        scheduleFirstLoad();
    render();
}

// Each callback keeps its own copy of the work, so it does not depend on the list entry, which a
// refresh may replace. The guard stops a callback that outlives the page.
void MyWorksPage::addActions(WorkItemConfig& config, const Work& work)
{
    PageGuard self(this, router());
    config.onPlay = [self, work] {
        if (self)
            self->playWork(work);
    };
    config.onSend = [self, work] {
        if (self)
            self->sendToDevice(work);
    };
    config.onDownload = [self, work] {
        if (self)
            self->downloadWork(work);
    };
    config.onMake = [self, work] {
        if (self)
            detach(self->editWork(work));
    };
}

QWidget* MyWorksPage::buildEmptyView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("worksEmptyView"));
    auto* column = new QVBoxLayout(view);
    column->setSpacing(14);
    // Stretches of 2 above and 3 below place the group a little higher than the middle.
    column->addStretch(2);
    auto* image = new QSvgWidget(QStringLiteral(":/assets/svgs/ic_device_empty.svg"));
    image->setFixedSize(120, 120);
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("您还未制作过配音"));
    text->setObjectName(QStringLiteral("worksEmptyText"));
    text->setProperty("textRole", QStringLiteral("subdued"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto* make = new QPushButton(QStringLiteral("点击去制作"));
    make->setObjectName(QStringLiteral("worksEmptyMake"));
    make->setCursor(Qt::PointingHandCursor);
    PageGuard self(this, router());
    connect(make, &QPushButton::clicked, this, [self] {
        if (self)
            self->router().push(QStringLiteral("dubbing")); // a new dubbing; nothing comes back
    });
    column->addWidget(make, 0, Qt::AlignHCenter);
    column->addStretch(3);
    return view;
}

// Runs on each state change of the list and does nothing until a request is pending and works are
// loaded. An empty list leaves the request pending.
void MyWorksPage::shareIfPending()
{
    // The share dialog waits for a loaded list with works.
    const auto* loaded = std::get_if<Loaded>(&list()->state());
    if (!m_pendingShare || !loaded || loaded->works.isEmpty())
        return;
    // Cleared before the work is looked up, so one request opens at most one dialog. It is used up
    // even if the work is not listed or has no audio.
    m_pendingShare = false;
    std::optional<Work> chosen;
    if (m_shareWorkId) {
        // A work that is not listed is not shared: another work's audio would be saved.
        for (const Work& w : loaded->works) {
            if (w.id == *m_shareWorkId)
                chosen = w;
        }
    } else {
        // A request without an id means the first work of the list.
        chosen = loaded->works.first();
    }
    if (!chosen || !chosen->hasAudio())
        return;
    detach(shareWhenRead(ShareableDubbing::fromWork(*chosen)));
}

// Waits until the toasts have been read, then opens the share dialog unless the page is no longer
// shown or the user has started a download. The reading time is asked for again after each sleep,
// because another toast may have followed.
QCoro::Task<> MyWorksPage::shareWhenRead(ShareableDubbing dubbing)
{
    PageGuard self(this, router());
    const std::shared_ptr<ToastService> toasts = container().read(toastServiceProvider);
    // Remembers the count before the first wait. If it is 2 here and 3 at the end, the user has
    // started a download and this dialog is left out.
    const quint64 downloads = m_ownDownloads;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // the end of the current frame
    // The toast on screen (the export's outcome, or one before it) is read
    // before the save dialog, a window of its own, covers it; a toast that
    // was waiting for its turn is read in its turn as well.
    for (auto left = toasts->readingTimeLeft(); self.shown() && left > std::chrono::milliseconds(0);
         left = toasts->readingTimeLeft())
        co_await QCoro::sleepFor(left);
    // A download the user started meanwhile has asked where to save already.
    if (self.shown() && self->m_ownDownloads == downloads)
        co_await ShareDialog::show(self, self->container(), dubbing); // reports by its own toasts
}

void MyWorksPage::playWork(const Work& work)
{
    if (!work.hasAudio()) {
        toast(QStringLiteral("该作品暂无音频"));
        return;
    }
    RouteArgs args;
    args.extra = work;
    router().push(QStringLiteral("workPlayer"), args); // no result
}

// Opens the share dialog at once for a work with audio; otherwise only a toast appears.
void MyWorksPage::downloadWork(const Work& work)
{
    if (!work.hasAudio()) {
        toast(QStringLiteral("该作品暂无音频"));
        return;
    }
    // Counted before the dialog opens, so a shareWhenRead() that is still waiting sees the change
    // and gives way.
    ++m_ownDownloads;
    detach(ShareDialog::show(this, container(), ShareableDubbing::fromWork(work)));
}

void MyWorksPage::sendToDevice(const Work& work)
{
    if (!work.hasAudio()) {
        toast(QStringLiteral("该作品暂无音频"));
        return;
    }
    PageGuard self(this, router());
    const ShareableDubbing dubbing = ShareableDubbing::fromWork(work);
    // The last argument lets the sending code ask, while it runs, whether this page is still
    // shown.
    detach(sendWorkToDevice(this, container(), dubbing.audioUrl, dubbing.fileName,
                            [self] { return self.shown(); }));
}

// Takes a work through the mode choice and the editor and then updates the list. Closing the
// choice ends it without opening the editor, and a result that is not a map ends it without a
// refresh.
QCoro::Task<> MyWorksPage::editWork(Work work)
{
    if (m_editing)
        co_return;
    // Covers the choice, the editor and the final refresh, so further edit clicks are ignored
    // until all of it is done.
    BusyFlag editing(this, &MyWorksPage::m_editing);
    PageGuard self(this, router());

    co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // the end of the current frame
    if (!self.shown())
        co_return;
    const std::optional<DubbingEditMode> mode = co_await self->showEditModeSheet();
    if (!mode || !self.shown())
        co_return;

    RouteArgs args;
    args.extra = DubbingEditEntry{work, *mode};
    AppRouter* router = &self->router();
    const std::any result = co_await router->push(QStringLiteral("dubbing"), args);
    if (!self.shown())
        co_return;
    const std::optional<QVariantMap> map = extraMap(result);
    if (!map)
        co_return;
    // Both share fields are set before the refresh, because shareIfPending() reads them when the
    // list changes state.
    const QVariant share = map->value(QStringLiteral("showShareDialog"));
    // The type is tested first because toBool() would also accept the text "true". Anything but a
    // real true also drops an older request.
    self->m_pendingShare = share.typeId() == QMetaType::Bool && share.toBool();
    const QVariant id = map->value(QStringLiteral("workId"));
    // An id that is not a string becomes nullopt, and a pending share then takes the first work.
    self->m_shareWorkId = id.typeId() == QMetaType::QString ? std::optional<QString>(id.toString()) : std::nullopt;
    auto works = self->list();
    co_await works->refresh();
}

// Shows the two cards and waits for the overlay to close. A card finishes it with its mode, and
// any other way of closing gives nullopt.
QCoro::Task<std::optional<DubbingEditMode>> MyWorksPage::showEditModeSheet()
{
    PageGuard self(this, router());
    auto* dialog = new EditModeOverlay(this);
    dialog->setScrimColor(AppTheme::current().colors.scrim);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("editModeChoice"));
    // No visible title: the two cards say what they do. Assistive technology
    // announces the choice by this name; back (Escape) closes it like a tap outside.
    content->setAccessibleName(QStringLiteral("选择编辑方式"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    content->setMaximumWidth(327);
    // Follows the page width between 200 and 327: a page of 300 gives 252, one of 400 gives 327
    // and one of 200 gives 200.
    content->setMinimumWidth(qMin(327, qMax(200, width() - 48)));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* remake = new EditModeCard(true, QStringLiteral("复制作品重新制作（付费）"),
                                    QStringLiteral("当前作品作为模板再次重新制作，需要扣条数!"),
                                    QStringLiteral(":/assets/svgs/ic_work_edit_template.svg"), 40);
    remake->setObjectName(QStringLiteral("editModeTemplate"));
    auto* revise = new EditModeCard(false, QStringLiteral("只调整声音效果（免费）"),
                                    QStringLiteral("仅音乐、语速、音量、多音字允许免费修改。"),
                                    QStringLiteral(":/assets/svgs/ic_work_edit_free.svg"), 40);
    revise->setObjectName(QStringLiteral("editModeFree"));
    column->addWidget(remake);
    column->addWidget(revise);
    // The click handlers reach the dialog through this weak pointer and do nothing once it is
    // destroyed.
    QPointer<OverlayDialog> guard(dialog);
    connect(remake, &QAbstractButton::clicked, dialog, [guard] {
        if (guard)
            guard->finish(DubbingEditMode::template_);
    });
    connect(revise, &QAbstractButton::clicked, dialog, [guard] {
        if (guard)
            guard->finish(DubbingEditMode::freeRevision);
    });
    dialog->setContent(content);
    m_editModeDialog = dialog;
    dialog->open();
    const std::any result = co_await dialog->waitClosed();
    // The pointer form of any_cast gives null for an empty or different result, where the value
    // form would throw.
    if (const auto* mode = std::any_cast<DubbingEditMode>(&result))
        co_return *mode;
    co_return std::nullopt;
}

} // namespace vemora
