/*
 * Draws one work as a card and turns presses on it into the callbacks of its config. The
 * constructor builds the widgets once; apply() then brings them in line with m_config, there and
 * after each setConfig(). Presses on the bare card and, through the event filter, on its title and
 * preview feed the same m_press, while m_longPressed records that the long press has run. The card
 * does not change its own selection: onSelect reports the wish, and a later setConfig() brings the
 * new state. A separate bar offers cancel and delete.
 */
#include "features/profile/widgets/work_item.h"
#include "shared/widgets/accessible_factory.h"

#include "features/template/widgets/template_list_item.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/focus_ring.h"
#include "shared/widgets/card_action_button.h"
#include "shared/widgets/circle_image.h"
#include "shared/widgets/svg_icon.h"
#include "utils/string_utils.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

namespace {

// Side of the avatar in pixels; centred in the speaker column, which is 40 wide, it leaves 5 free
// at each side.
constexpr int kAvatar = 30;

// The check mark of select mode: its own colours when checked, the subdued
// text colour when not.
class CheckMark : public QAbstractButton {
public:
    explicit CheckMark(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setCheckable(true);
        setAccessibleName(QStringLiteral("选择"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(28, 28);
        FocusRing::setShape(this, 14); // a circle
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centres a 20-pixel mark: in the 28-pixel widget it starts at (28 - 20) / 2 = 4 on both
        // axes.
        const QRect r((width() - 20) / 2, (height() - 20) / 2, 20, 20);
        p.drawPixmap(r, renderSvgIcon(QStringLiteral(":/assets/svgs/select.svg"), r.size(),
                                      isChecked() ? QColor() : colors.onSurfaceVariant, devicePixelRatioF()));
    }
};

// A round play button in the primary colour.
class RoundPlayButton : public QAbstractButton {
public:
    explicit RoundPlayButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setAccessibleName(QStringLiteral("播放"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(26, 26);
        FocusRing::setShape(this, 13); // a circle
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors.primary);
        // One pixel stays free at each side so that the antialiased edge is not cut off: a circle
        // 24 across in the 26-pixel widget.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        // The exact centre would be (26 - 12) / 2 = 7 on both axes; x is 8, so the icon sits one
        // pixel to the right of it.
        const QRect icon(8, 7, 12, 12);
        p.drawPixmap(icon, renderSvgIcon(QStringLiteral(":/assets/svgs/ic_play.svg"), icon.size(), colors.onPrimary,
                                         devicePixelRatioF()));
    }
};

// A card as assistive technology sees it: a list item named by its work, with
// the long press (into select mode) and the context menu as actions, and in
// select mode a press that selects it.
class WorkItemAccessible : public QAccessibleWidget {
public:
    explicit WorkItemAccessible(WorkItem* item) : QAccessibleWidget(item, QAccessible::ListItem) {}
    QAccessible::State state() const override
    {
        // The selection is read from the config at each query, so there is no copy here to keep in
        // step with setConfig().
        QAccessible::State s = QAccessibleWidget::state();
        if (item()->config().showSelectMode) {
            s.selectable = true;
            s.selected = item()->config().isSelected;
        }
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        // Select mode offers the press only if onSelect is set. Outside it, the long press and the
        // menu both end in onLongPress, so they are listed together or not at all.
        if (item()->config().showSelectMode) {
            if (item()->config().onSelect)
                names << pressAction();
        } else if (item()->config().onLongPress) {
            names << WorkItem::selectModeAction() << showMenuAction();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        // The card handles just these three names; other actions, such as setting the focus, stay
        // with the base class.
        if (action == pressAction() || action == WorkItem::selectModeAction() || action == showMenuAction())
            item()->runAccessibleAction(action);
        else
            QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == showMenuAction())
            return {QStringLiteral("Menu")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    // The cast holds because the constructor accepts nothing but a WorkItem.
    WorkItem* item() const { return static_cast<WorkItem*>(widget()); }
};

// Answers for WorkItem objects only; null means that this factory has no interface for the object.
QAccessibleInterface* workItemAccessible(const QString&, QObject* object)
{
    if (auto* item = objectAs<WorkItem>(object))
        return new WorkItemAccessible(item);
    return nullptr;
}

// The widget owns its effect and deletes the old one when another or null is set, so repeated
// calls do not pile up effects.
void setFaded(QWidget* widget, bool faded)
{
    if (faded) {
        auto* effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(0.3);
        widget->setGraphicsEffect(effect);
    } else {
        widget->setGraphicsEffect(nullptr);
    }
}

} // namespace

// The work has no setter, so its name, preview, length and time are filled in here once. Whatever
// depends on the config is left to apply().
WorkItem::WorkItem(Work work, WorkItemConfig config, QWidget* parent)
    : QWidget(parent), m_work(std::move(work)), m_config(std::move(config)),
      m_press(this, kLongPressMs, [this] { longPress(); })
{
    // A static local is initialised once, so the factory is installed with the first card and not
    // again with later ones.
    static const bool accessible = [] {
        installAccessibleFactory(&workItemAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("WorkItem"));
    setAccessibleName(m_work.name());
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 12, 14, 12);
    outer->setSpacing(6);
    m_check = new CheckMark;
    m_check->setObjectName(QStringLiteral("workCheck"));
    // The checked state, which a click and assistive technology's toggle both
    // change; the list decides, and the mark shows what it holds.
    connect(m_check, &QAbstractButton::toggled, this, [this](bool on) {
        // apply() sets the mark too, and that also emits toggled; equal states mean that the user
        // asked for nothing.
        if (on == m_config.isSelected)
            return;
        // Called through a copy, because onSelect may lead to setConfig(), which would replace the
        // stored function while it runs.
        if (const std::function<void()> onSelect = m_config.onSelect)
            onSelect();
        // If the list did not accept the change, the mark goes back. For example, with isSelected
        // false a click checks the mark; if the config is still false after onSelect, it is
        // unchecked again, and that second toggled ends at the comparison above.
        if (m_check->isChecked() != m_config.isSelected)
            m_check->setChecked(m_config.isSelected);
    });
    outer->addWidget(m_check, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    outer->addLayout(column, 1);

    // Speaker at the left, actions at the right.
    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    auto* speaker = new QWidget;
    speaker->setFixedWidth(40);
    auto* speakerColumn = new QVBoxLayout(speaker);
    speakerColumn->setContentsMargins(0, 0, 0, 0);
    speakerColumn->setSpacing(3);
    // The fixed box keeps the avatar's place, so showAvatar() can swap the widget inside without
    // moving the layout.
    m_avatarBox = new QWidget;
    m_avatarBox->setFixedSize(kAvatar, kAvatar);
    speakerColumn->addWidget(m_avatarBox, 0, Qt::AlignHCenter);
    m_speakerName = new QLabel;
    m_speakerName->setObjectName(QStringLiteral("workSpeakerName"));
    // As plain text, a name that contains markup characters is shown as written instead of being
    // interpreted.
    m_speakerName->setTextFormat(Qt::PlainText);
    m_speakerName->setProperty("textRole", QStringLiteral("subdued"));
    m_speakerName->setAlignment(Qt::AlignHCenter);
    QFont small = m_speakerName->font();
    small.setPixelSize(11);
    m_speakerName->setFont(small);
    m_speakerName->setFixedWidth(40);
    speakerColumn->addWidget(m_speakerName);
    first->addWidget(speaker, 0, Qt::AlignTop);
    first->addStretch(1);
    m_actions = new QWidget;
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    // The callback is given as a pointer to a config member and looked up at each click, so a
    // button follows the latest setConfig() and not the config it was built with.
    auto addAction = [&](const QString& label, const char* icon, const char* name,
                         std::function<void()> WorkItemConfig::*action) {
        auto* button = new CardActionButton(label, QStringLiteral(":/assets/svgs/%1.svg").arg(QLatin1String(icon)),
                                             QSize(44, 46), 3);
        button->setObjectName(QLatin1String(name));
        connect(button, &QAbstractButton::clicked, this, [this, action] {
            if (m_config.*action)
                (m_config.*action)();
        });
        actions->addWidget(button);
        return button;
    };
    m_send = addAction(QStringLiteral("发送"), "ic_template_send", "workSend", &WorkItemConfig::onSend);
    m_download = addAction(QStringLiteral("下载"), "ic_template_download", "workDownload", &WorkItemConfig::onDownload);
    m_share = addAction(QStringLiteral("分享"), "ic_template_share", "workShare", &WorkItemConfig::onShare);
    m_make = addAction(QStringLiteral("去制作"), "ic_template_make", "workMake", &WorkItemConfig::onMake);
    first->addWidget(m_actions, 0, Qt::AlignTop);
    column->addLayout(first);

    // The name and the play button.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_title = new KeyText;
    m_title->setObjectName(QStringLiteral("workTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    // A click on the title does something only in select mode, where the check mark already takes
    // the focus, so the title is no separate keyboard stop.
    m_title->setFocusPolicy(Qt::NoFocus);
    // The placeholder covers both a work without param and a param without dubbingName; a name
    // that is present but empty is kept.
    m_title->setContent(m_work.param ? m_work.param->dubbingName.value_or(QStringLiteral("未命名"))
                                     : QStringLiteral("未命名"),
                        QString(), 1);
    connect(m_title, &QAbstractButton::clicked, this, [this] {
        if (m_config.showSelectMode && m_config.onSelect)
            m_config.onSelect();
    });
    titleRow->addWidget(m_title, 1);
    m_play = new RoundPlayButton;
    m_play->setObjectName(QStringLiteral("workPlay"));
    connect(m_play, &QAbstractButton::clicked, this, [this] {
        if (m_config.onPlay)
            m_config.onPlay();
    });
    titleRow->addWidget(m_play, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);

    // The script preview.
    m_preview = new KeyText;
    m_preview->setObjectName(QStringLiteral("workPreview"));
    m_preview->setSubdued(true);
    m_preview->setContent(m_work.textPreview(), QString(), 4);
    connect(m_preview, &QAbstractButton::clicked, this, [this] {
        if (m_config.showSelectMode) {
            if (m_config.onSelect)
                m_config.onSelect();
        } else {
            toggleExpanded();
        }
    });
    column->addWidget(m_preview);

    // Length and time.
    auto* info = new QHBoxLayout;
    m_length = new QLabel;
    m_length->setObjectName(QStringLiteral("workLength"));
    m_length->setProperty("textRole", QStringLiteral("subdued"));
    // A work without a param or without a length counts as 0.
    m_length->setText(QStringLiteral("%1字").arg(m_work.param ? m_work.param->textLen.value_or(0) : 0));
    m_time = new QLabel;
    m_time->setObjectName(QStringLiteral("workTime"));
    m_time->setProperty("textRole", QStringLiteral("subdued"));
    m_time->setTextFormat(Qt::PlainText);
    m_time->setText(StringUtils::timeFormat(m_work.displayTime()));
    QFont infoFont = m_length->font();
    infoFont.setPixelSize(12);
    m_length->setFont(infoFont);
    m_time->setFont(infoFont);
    info->addWidget(m_length);
    info->addStretch(1);
    info->addWidget(m_time);
    column->addLayout(info);

    // Presses on the labels reach the card (long press, select).
    for (QWidget* w : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_preview)})
        w->installEventFilter(this);
    // Has to come last, since it uses the children built above.
    apply();
}

// Replaces the whole config and merges nothing: a callback left empty here is gone, even if the
// previous config had it.
void WorkItem::setConfig(WorkItemConfig config)
{
    m_config = std::move(config);
    apply();
}

// The row is tested as well as the button, because hiding m_actions does not mark the buttons
// inside it as hidden. In select mode the row is hidden, so the result is null for every label.
QAbstractButton* WorkItem::actionButton(const QString& label) const
{
    for (QAbstractButton* b : {m_send, m_download, m_share, m_make}) {
        if (b->text() == label && !b->isHidden() && !m_actions->isHidden())
            return b;
    }
    return nullptr;
}

// The label may hold a name cut to its width; the tool tip is made from the whole one.
QString WorkItem::speakerText() const { return m_speakerName->toolTip(); }

QString WorkItem::infoText() const { return m_length->text() + QLatin1Char(' ') + m_time->text(); }

// Sets each state outright and toggles none, so it can run any number of times with the same
// config.
void WorkItem::apply()
{
    const bool select = m_config.showSelectMode;
    m_check->setVisible(select);
    // This can emit toggled, whose handler compares with m_config; the new config must therefore
    // be stored before apply() runs.
    m_check->setChecked(m_config.isSelected);
    m_check->setAccessibleName(m_config.isSelected ? QStringLiteral("取消选择") : QStringLiteral("选择"));

    const QString name = m_config.speakerName.value_or(QStringLiteral("未知"));
    // The label's width is fixed at 40, so width() is already right before the first layout.
    m_speakerName->setText(m_speakerName->fontMetrics().elidedText(name, Qt::ElideRight, m_speakerName->width()));
    m_speakerName->setToolTip(StringUtils::plainToolTip(name));
    showAvatar();

    // Select mode wins over showActionButtons.
    m_actions->setVisible(m_config.showActionButtons && !select);
    m_send->setVisible(bool(m_config.onSend));
    m_download->setVisible(bool(m_config.onDownload));
    m_share->setVisible(bool(m_config.onShare));

    // Playing needs both audio in the work and a callback. In select mode the button keeps its
    // place but is faded and disabled.
    m_play->setVisible(m_work.hasAudio() && bool(m_config.onPlay));
    m_play->setEnabled(!select);
    setFaded(m_play, select);
    // In select mode the preview would only repeat what the check mark does, so it leaves the tab
    // order.
    m_preview->setFocusPolicy(select ? Qt::NoFocus : Qt::StrongFocus);
    // The outline of a selected card is painted from m_config, so a repaint has to be requested.
    update();
}

// Builds a new avatar only when the URL differs, so a mere change of selection leaves the present
// one in place.
void WorkItem::showAvatar()
{
    // An empty URL counts as none and leads to the person placeholder.
    const std::optional<QString> url =
        m_config.speakerAvatar && !m_config.speakerAvatar->isEmpty() ? m_config.speakerAvatar : std::nullopt;
    // The flag tells the first call from later ones: without a URL both sides are empty from the
    // start, and the comparison alone would return before the placeholder was ever made.
    if (m_avatarShown && url == m_shownAvatar)
        return;
    m_avatarShown = true;
    m_shownAvatar = url;
    delete m_avatar;
    if (url)
        m_avatar = new CircleImage(*url, kAvatar, m_avatarBox);
    else
        m_avatar = new PersonAvatar(kAvatar, m_avatarBox);
    m_avatar->setAccessibleName(QStringLiteral("主播头像"));
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    m_avatar->show();
}

// A limit of 0 shows the whole text, 4 the short form. The text is read back from the widget, so
// this relies on text() giving the full script and not just the visible lines.
void WorkItem::toggleExpanded()
{
    m_expanded = !m_expanded;
    m_preview->setContent(m_preview->text(), QString(), m_expanded ? 0 : 4);
    // The card's own layout drops its cached sizes, then the layout around the card is told to ask
    // for the new height.
    layout()->invalidate();
    updateGeometry();
}

// The label is also the action's identity: it is listed by actionNames() and compared in
// doAction(), so both must take it from here.
QString WorkItem::selectModeAction() { return QStringLiteral("多选"); }

// A press selects in select mode and does nothing outside it. The other two actions both run the
// long press, and only outside select mode.
void WorkItem::runAccessibleAction(const QString& action)
{
    if (action == QAccessibleActionInterface::pressAction()) {
        if (m_config.showSelectMode) {
            if (const std::function<void()> onSelect = m_config.onSelect)
                onSelect();
        }
        return;
    }
    if (!m_config.showSelectMode)
        longPress();
    // No mouse release follows an accessible action to clear the flag; left set, it would make
    // contextMenuEvent() ignore the next request.
    m_longPressed = false;
}

void WorkItem::longPress()
{
    // Set before the callback, so that events handled while it runs already see it. The callback
    // is copied because it may replace m_config.
    m_longPressed = true;
    if (const std::function<void()> onLongPress = m_config.onLongPress)
        onLongPress();
}

// Shared by the card's own handler and the event filter. It also clears a flag left over from a
// press whose release did not arrive.
void WorkItem::startPress(const QMouseEvent* event)
{
    m_longPressed = false;
    m_press.press(event);
}

void WorkItem::mousePressEvent(QMouseEvent* event)
{
    // The right button is not timed; it comes in through contextMenuEvent().
    if (event->button() == Qt::LeftButton)
        startPress(event);
    // The base class leaves the event unaccepted, so the list also gets the press, as the start of
    // a possible drag.
    QWidget::mousePressEvent(event);
}

void WorkItem::mouseMoveEvent(QMouseEvent* event)
{
    m_press.move(event);
    QWidget::mouseMoveEvent(event); // on to the list, which drags
}

void WorkItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Released before the long press fired: a tap.
    const bool tap = m_press.stop();
    m_longPressed = false;
    // The release must also lie inside the card, so sliding off it cancels the tap. Outside select
    // mode a tap on the bare card does nothing.
    if (event->button() == Qt::LeftButton && tap && rect().contains(event->position().toPoint())
        && m_config.showSelectMode && m_config.onSelect)
        m_config.onSelect();
    QWidget::mouseReleaseEvent(event);
}

// The right button and the context-menu key stand for a long press.
void WorkItem::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted even if nothing follows, so that the request does not travel on to a parent.
    event->accept();
    // Holding a press can itself raise this event; if its long press has already run, it must not
    // run twice.
    if (m_longPressed)
        return;
    // Ends a press still being timed, which could otherwise fire a second long press.
    m_press.stop();
    longPress();
    m_longPressed = false;
}

bool WorkItem::eventFilter(QObject* watched, QEvent* event)
{
    // The title and the preview are buttons: they see the press first. A
    // long press or a drag on them is the card's, and then their tap does
    // not count.
    if (event->type() == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            startPress(static_cast<QMouseEvent*>(event));
    } else if (event->type() == QEvent::MouseMove) {
        m_press.move(static_cast<QMouseEvent*>(event));
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // Both are read before the two lines below close the press and reset the flag.
        const bool notTap = m_longPressed || m_press.isDrag();
        m_press.end();
        m_longPressed = false;
        if (notTap) {
            // The button has seen the press and is down. Its release is withheld so that it emits
            // no clicked, hence it must be raised by hand; setDown() itself emits no click.
            static_cast<QAbstractButton*>(watched)->setDown(false);
            return true;
        }
    }
    // Presses, moves and the release of a real tap go on to the button, whose clicked handler then
    // selects or expands.
    return QWidget::eventFilter(watched, event);
}

void WorkItem::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.surfaceContainerHigh);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    if (m_config.showSelectMode && m_config.isSelected) {
        p.setPen(QPen(colors.primary, 1.2));
        p.setBrush(Qt::NoBrush);
        // Half of the 1.2-pixel pen falls outside the path, so an inset of 0.6 keeps the outline
        // within the card.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 10, 10);
    }
}

// --- BatchDeleteBottomBar ------------------------------------------------------------

BatchDeleteBottomBar::BatchDeleteBottomBar(bool hasSelection, std::function<void()> onCancel,
                                           std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("BatchDeleteBottomBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 14);
    row->setSpacing(16);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("batchCancel"));
    cancel->setProperty("buttonStyle", QStringLiteral("outlined"));
    auto* remove = new QPushButton(QStringLiteral("删除"));
    remove->setObjectName(QStringLiteral("batchDelete"));
    m_cancel = cancel;
    m_delete = remove;
    for (QPushButton* b : {cancel, remove}) {
        b->setMinimumHeight(40);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b, 1);
    }
    // The callbacks live in the lambdas, not in fields, so they stay the same for the life of the
    // bar.
    connect(cancel, &QPushButton::clicked, this, [onCancel] {
        if (onCancel)
            onCancel();
    });
    connect(remove, &QPushButton::clicked, this, [onDelete] {
        if (onDelete)
            onDelete();
    });
    setHasSelection(hasSelection);
}

// An effect already in place is kept when false comes again; true removes it, and the widget
// deletes it.
void BatchDeleteBottomBar::setHasSelection(bool hasSelection)
{
    m_delete->setEnabled(hasSelection);
    if (hasSelection) {
        m_delete->setGraphicsEffect(nullptr);
    } else if (!m_delete->graphicsEffect()) {
        auto* effect = new QGraphicsOpacityEffect(m_delete);
        effect->setOpacity(0.5);
        m_delete->setGraphicsEffect(effect);
    }
}

void BatchDeleteBottomBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::current().colors.surface);
    p.setPen(AppTheme::current().colors.divider);
    p.drawLine(0, 0, width(), 0);
}

} // namespace vemora
