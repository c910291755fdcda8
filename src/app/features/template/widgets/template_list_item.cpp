/*
 * Draws one template as a card and supplies the text widget that the card uses for its title and
 * script. The text widget lays out its text per width, colours keyword matches and cuts at a line
 * limit; cached layouts and heights must be dropped whenever text or font changes. The card
 * listens to the shared speaker state and redraws its avatar and name when its own entry changes,
 * asking a lookup service when the entry is missing. Tapping the title row or script toggles
 * between the limited and the full script. In skeleton mode an overlay covers the card and its
 * handlers return early.
 */
#include "features/template/widgets/template_list_item.h"
#include "shared/core/detached_task.h"

#include "features/dubbing/widgets/music_list_item.h"
#include "features/speaker/providers/speaker_provider.h"
#include "features/template/services/template_speaker_lookup.h"
#include "shared/features/share/dialogs/share_dialog.h"
#include "shared/features/share/models/shareable_dubbing.h"
#include "shared/features/share/ui/send_to_device.h"
#include "shared/services/music_player.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/card_action_button.h"
#include "shared/widgets/circle_image.h"
#include "shared/widgets/skeleton_painter.h"
#include "shared/widgets/svg_icon.h"
#include "utils/string_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace vemora {

namespace {

constexpr int kAvatarSize = 40;
const QString kEllipsis = QStringLiteral("\u2026");

// A row that flips the card when tapped outside its own controls.
class TapRow : public QWidget {
public:
    TapRow(std::function<void()> onTap, QWidget* parent = nullptr) : QWidget(parent), m_onTap(std::move(onTap)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing outside the row cancels the tap, as with an ordinary button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

QList<QPair<int, int>> keywordRanges(const QString& text, const QString& keyword)
{
    QList<QPair<int, int>> ranges;
    // An empty keyword matches at any position and has no length to advance by, so without this
    // return the loop would never end.
    if (keyword.isEmpty())
        return ranges;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(keyword, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        ranges.append({int(at), int(keyword.size())});
        // Resuming after the whole match prevents overlaps: "aa" in "aaa" yields only (0, 2),
        // since the search continues at 2.
        from = at + keyword.size();
    }
    return ranges;
}

// --- KeyText ---------------------------------------------------------------------

struct KeyText::Laid {
    QString text;
    // QTextLayout cannot be copied, so a Laid can only be moved.
    std::unique_ptr<QTextLayout> layout;
    int lines = 0;
    bool elided = false;
    qreal height = 0;
};

KeyText::KeyText(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag on the policy, a parent layout would not ask for heightForWidth() and
    // wrapped text would get the wrong height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    forgetHeights();
}

// Keeps the full text as the button's text, so a later call can pass text() back without losing
// what was cut. A limit of 0 or below means unlimited. Both caches are cleared before
// updateGeometry(), because the parent layout will ask for the new height.
void KeyText::setContent(const QString& text, const QString& keyword, int maxLines)
{
    setText(text);
    setAccessibleName(text);
    m_keyword = keyword;
    m_maxLines = qMax(0, maxLines);
    m_laid.reset();
    forgetHeights();
    updateGeometry();
    update();
}

void KeyText::changeEvent(QEvent* event)
{
    // Measurements depend on the font, so both caches are stale. Colour changes need no handling
    // here, because laidOut() compares the highlight colour itself.
    if (event->type() == QEvent::FontChange) {
        m_laid.reset();
        forgetHeights();
    }
    QAbstractButton::changeEvent(event);
}

// Returns the single cached layout, rebuilding it when the width or the highlight colour differs;
// the colour counts because it is stored in the layout's formats. The reference holds only until
// the next rebuild or reset, so don't keep it across a call with another width.
const KeyText::Laid& KeyText::laidOut(int width) const
{
    const QRgb highlight = AppTheme::current().colors.primaryText.rgba();
    if (!m_laid || m_laidWidth != width || m_laidHighlight != highlight) {
        m_laid = std::make_shared<Laid>(layOut(width));
        m_laidWidth = width;
        m_laidHighlight = highlight;
    }
    return *m_laid;
}

namespace {

// Lays out `text` at `width`, at most `maxLines` lines (0: all). Line breaks
// of the text are kept.
int layLines(QTextLayout& layout, int width, int maxLines, qreal* height)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int count = 0;
    while (maxLines == 0 || count < maxLines) {
        // An invalid line means that the text has run out. Stopping at maxLines instead leaves the
        // remaining text without lines, so it is not drawn.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++count;
    }
    layout.endLayout();
    if (height)
        *height = y;
    return count;
}

// Builds the colour ranges for the part of `text` before `limit`. A match crossing the limit is
// shortened: start 3 and length 4 with limit 5 gives length 2.
QList<QTextLayout::FormatRange> highlightFormats(const QString& text, const QString& keyword, int limit,
                                                 const QColor& color)
{
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [start, length] : keywordRanges(text, keyword)) {
        // Ranges come in ascending order, so later ones lie beyond the limit too.
        if (start >= limit)
            break;
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = qMin(length, limit - start);
        range.format.setForeground(color);
        formats.append(range);
    }
    return formats;
}

} // namespace

// Works in two passes: it lays out the whole text to count its lines, then, if there are too many,
// cuts inside the last permitted line, adds the ellipsis and lays out the shorter string. It
// touches no cache, so heightForWidth() can use it for other widths.
KeyText::Laid KeyText::layOut(int width) const
{
    width = qMax(1, width);
    QString full = text();
    // QTextLayout breaks lines at the line separator character rather than at a newline. Swapping
    // one character for one keeps the positions unchanged.
    full.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // The brand red, lightened where the surface is dark.
    const QColor highlight = AppTheme::current().colors.primaryText;

    Laid laid;
    laid.text = full;
    laid.layout = std::make_unique<QTextLayout>(full, font());
    laid.layout->setFormats(highlightFormats(full, m_keyword, int(full.size()), highlight));
    const int all = layLines(*laid.layout, width, 0, &laid.height);
    laid.lines = all;
    if (m_maxLines == 0 || all <= m_maxLines)
        return laid;

    // Cut inside the last shown line so that the ellipsis fits after it.
    const QTextLine last = laid.layout->lineAt(m_maxLines - 1);
    // The last line must leave space for the ellipsis: at width 200 with an ellipsis 12 wide, the
    // text may reach x = 188. If the ellipsis alone is wider than the line, room is clamped to 0
    // below.
    const qreal room = width - QFontMetricsF(font()).horizontalAdvance(kEllipsis);
    int cut = last.xToCursor(qMax<qreal>(0, room), QTextLine::CursorBetweenCharacters);
    cut = qBound(last.textStart(), cut, last.textStart() + last.textLength());
    // Drops trailing spaces and line separators, so the ellipsis sits against the last visible
    // character instead of after a gap or on a new line. The cut does not go back past the start
    // of this line.
    while (cut > last.textStart() && (full.at(cut - 1) == QChar::LineSeparator || full.at(cut - 1).isSpace()))
        --cut;
    const QString shown = full.left(cut) + kEllipsis;
    laid.text = shown;
    laid.layout = std::make_unique<QTextLayout>(shown, font());
    // Matches are sought in the full text, not the shortened one, so a keyword split by the cut
    // keeps its visible part coloured.
    laid.layout->setFormats(highlightFormats(full, m_keyword, cut, highlight));
    // The limit applies again, so the reported count stays within it even if the ellipsis wraps.
    laid.lines = layLines(*laid.layout, width, m_maxLines, &laid.height);
    laid.elided = true;
    return laid;
}

QString KeyText::shownText(int width) const
{
    QString shown = laidOut(width).text;
    // Undoes the separator swap made in layOut(), so callers see ordinary newlines.
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return shown;
}

bool KeyText::isElided(int width) const { return laidOut(width).elided; }
int KeyText::lineCount(int width) const { return laidOut(width).lines; }

// Looks first in the small height cache, then reuses the painted layout if its width matches, and
// otherwise lays the text out just to measure it.
int KeyText::heightForWidth(int width) const
{
    width = qMax(1, width);
    // Unused slots hold width -1, which cannot match because the width was raised to at least 1.
    for (const auto& [w, h] : m_heights)
        if (w == width)
            return h;
    // The layout kept for painting stays at the drawn width: a height asked
    // at another width is laid out on the side.
    const qreal laidHeight = m_laid && m_laidWidth == width ? m_laid->height : layOut(width).height;
    // Rounding up keeps the last line from being clipped, for example 37.2 becomes 38, and the
    // result is at least one font line high.
    const int h = qMax(fontMetrics().height(), int(std::ceil(laidHeight)));
    m_heights[m_nextHeight] = {width, h};
    // The slots are used in rotation: after four different widths, a fifth overwrites the oldest.
    m_nextHeight = (m_nextHeight + 1) % int(m_heights.size());
    return h;
}

QSize KeyText::sizeHint() const
{
    // A width of 0 or 1 would wrap the text into a very tall column, so 200 is assumed instead.
    const int w = width() > 1 ? width() : 200;
    return {w, heightForWidth(w)};
}

QSize KeyText::minimumSizeHint() const { return {20, fontMetrics().height()}; }

void KeyText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Laid& laid = laidOut(width());
    // The pen colours only the text outside keyword matches; the matches carry their own
    // foreground.
    p.setPen(m_subdued ? AppTheme::current().colors.onSurfaceVariant : palette().color(foregroundRole()));
    laid.layout->draw(&p, QPointF(0, 0));
}

// --- TemplateListItem ----------------------------------------------------------

TemplateListItem::TemplateListItem(Container& container, Template item, std::function<void()> onMake, QString keyword,
                                   int maxLines, QWidget* parent)
    : QWidget(parent), m_container(container), m_template(std::move(item)), m_onMake(std::move(onMake)),
      m_keyword(std::move(keyword)), m_maxLines(maxLines)
{
    setObjectName(QStringLiteral("TemplateListItem"));
    setAttribute(Qt::WA_StyledBackground, false);
    const auto& param = m_template.param;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    // First row: speaker, gap, actions.
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* speakerBox = new QWidget;
    auto* speakerBlock = new QVBoxLayout(speakerBox);
    speakerBlock->setContentsMargins(0, 0, 0, 0);
    speakerBlock->setSpacing(4);
    m_avatarBox = new QWidget;
    m_avatarBox->setFixedSize(kAvatarSize, kAvatarSize);
    SkeletonPainter::mark(m_avatarBox, SkeletonPainter::Shape::circle);
    speakerBlock->addWidget(m_avatarBox, 0, Qt::AlignHCenter);
    m_speakerName = new QLabel;
    m_speakerName->setObjectName(QStringLiteral("templateSpeakerName"));
    m_speakerName->setTextFormat(Qt::PlainText);
    m_speakerName->setProperty("textRole", QStringLiteral("subdued"));
    m_speakerName->setAlignment(Qt::AlignHCenter);
    m_speakerName->setFixedWidth(72);
    SkeletonPainter::mark(m_speakerName, SkeletonPainter::Shape::text);
    m_speakerName->setFixedHeight(m_speakerName->fontMetrics().height() + 2);
    speakerBlock->addWidget(m_speakerName, 0, Qt::AlignHCenter);
    // The box is fixed at 72 wide and avatar, gap and label high, so the row does not shift when a
    // speaker's name or picture arrives.
    speakerBox->setFixedSize(72, kAvatarSize + 4 + m_speakerName->height());
    first->addWidget(speakerBox, 0, Qt::AlignTop);
    first->addStretch(1);
    auto addAction = [&](const QString& label, const char* icon, const char* name) {
        auto* button = new CardActionButton(label, QStringLiteral(":/assets/svgs/%1.svg").arg(QLatin1String(icon)),
                                             QSize(48, 48), 4);
        button->setObjectName(QLatin1String(name));
        SkeletonPainter::mark(button, SkeletonPainter::Shape::circle);
        button->setProperty("skeletonDiameter", 30);
        first->addWidget(button, 0, Qt::AlignTop);
        return button;
    };
    m_send = addAction(QStringLiteral("发送"), "ic_template_send", "templateSend");
    m_download = addAction(QStringLiteral("下载"), "ic_template_download", "templateDownload");
    m_make = addAction(QStringLiteral("去制作"), "ic_template_make", "templateMake");
    // A card without a callback still shows the button, but disabled.
    m_make->setEnabled(bool(m_onMake));
    connect(m_send, &QAbstractButton::clicked, this, &TemplateListItem::handleSendToDevice);
    connect(m_download, &QAbstractButton::clicked, this, &TemplateListItem::handleDownload);
    connect(m_make, &QAbstractButton::clicked, this, [this] {
        if (m_onMake)
            m_onMake();
    });
    column->addLayout(first);

    // Title row: the name and the preview play button.
    auto* titleRow = new TapRow([this] { toggleExpanded(); });
    titleRow->setObjectName(QStringLiteral("templateTitleRow"));
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(8);
    m_title = new KeyText;
    m_title->setObjectName(QStringLiteral("templateTitle"));
    m_title->setForegroundRole(QPalette::WindowText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setContent(param ? param->dubbingName.value_or(QString()) : QString(), m_keyword, 1);
    SkeletonPainter::mark(m_title, SkeletonPainter::Shape::text);
    connect(m_title, &QAbstractButton::clicked, this, &TemplateListItem::toggleExpanded);
    titleLayout->addWidget(m_title, 1);
    m_play = new MusicPlayButton(m_container.read(musicPlayerProvider), param ? param->audioUrl.value_or(QString()) : QString(),
                                 false, nullptr, 20, 8);
    SkeletonPainter::mark(m_play, SkeletonPainter::Shape::circle);
    titleLayout->addWidget(m_play, 0, Qt::AlignVCenter);
    column->addWidget(titleRow);

    // The script preview.
    m_content = new KeyText;
    m_content->setObjectName(QStringLiteral("templateContent"));
    m_content->setSubdued(true);
    m_content->setContent(param ? param->displayText() : QString(), m_keyword, m_maxLines);
    SkeletonPainter::mark(m_content, SkeletonPainter::Shape::text);
    connect(m_content, &QAbstractButton::clicked, this, &TemplateListItem::toggleExpanded);
    column->addWidget(m_content);

    // Only the entry of this template's speaker is watched.
    auto speakers = m_container.read(speakerProvider);
    // The signal fires for changes to any speaker, so refreshSpeaker() filters for this card's
    // entry.
    connect(speakers.get(), &Notifier::stateChanged, this, &TemplateListItem::refreshSpeaker);
    refreshSpeaker();
    // Needed when no entry is known yet: refreshSpeaker() then compares null with null, sees no
    // change and would leave the name and avatar unset.
    showSpeaker();
}

void TemplateListItem::refreshSpeaker()
{
    const std::optional<qint64> id = m_template.param ? m_template.param->speakerId : std::nullopt;
    std::shared_ptr<const Speaker> entry;
    if (id)
        entry = m_container.read(speakerProvider)->state().speakers.value(*id);
    // Compares pointers, not contents: a replaced Speaker object counts as a change even if its
    // fields are equal.
    const bool changed = entry != m_speakerEntry;
    m_speakerEntry = entry;
    // Repeats on each state change while the entry is missing, so request() can receive the same
    // id many times. Skeleton cards don't ask.
    if (id && !entry && !m_skeleton)
        m_container.read(templateSpeakerLookupProvider)->request(*id);
    if (changed)
        showSpeaker();
}

// Copies the current entry into m_speaker and rebuilds what depends on it. With no entry, the name
// falls back to "未知", download is disabled and a generic avatar is used.
void TemplateListItem::showSpeaker()
{
    m_speaker = m_speakerEntry ? std::optional<Speaker>(*m_speakerEntry) : std::nullopt;
    const QString name = m_speaker ? m_speaker->name : QStringLiteral("未知");
    m_speakerName->setText(m_speakerName->fontMetrics().elidedText(name, Qt::ElideRight, m_speakerName->width()));
    m_speakerName->setToolTip(StringUtils::plainToolTip(name));
    m_download->setEnabled(m_speaker.has_value());

    // Deleting the old avatar also removes it from m_avatarBox; on the first call the pointer is
    // null, which delete accepts.
    delete m_avatar;
    const std::optional<QString> url = m_speaker ? m_speaker->avatarUrl : std::nullopt;
    if (url && !url->isEmpty())
        m_avatar = new CircleImage(*url, kAvatarSize, m_avatarBox);
    else
        m_avatar = new PersonAvatar(kAvatarSize, m_avatarBox);
    m_avatar->setAccessibleName(QStringLiteral("主播头像"));
    // A child created after its parent is already visible stays hidden until shown explicitly.
    m_avatar->show();
}

void TemplateListItem::setSkeleton(bool on)
{
    if (on == m_skeleton)
        return;
    m_skeleton = on;
    // The search is recursive, so it includes the title and script texts. Leaving skeleton mode
    // gives all buttons found strong focus, whatever policy they had before.
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        b->setFocusPolicy(on ? Qt::NoFocus : Qt::StrongFocus);
    if (on) {
        m_overlay = new SkeletonOverlay(this, 10);
        m_overlay->show();
    } else {
        delete m_overlay;
        // Asks for a speaker that is still missing, since lookups are held back while the skeleton
        // is on.
        refreshSpeaker();
    }
}

void TemplateListItem::setKeyword(const QString& keyword)
{
    if (keyword == m_keyword)
        return;
    m_keyword = keyword;
    m_title->setContent(m_title->text(), m_keyword, 1);
    // An expanded card stays expanded; the title keeps its one-line limit.
    m_content->setContent(m_content->text(), m_keyword, m_isExpanded ? 0 : m_maxLines);
}

void TemplateListItem::toggleExpanded()
{
    if (m_skeleton)
        return;
    m_isExpanded = !m_isExpanded;
    m_content->setContent(m_content->text(), m_keyword, m_isExpanded ? 0 : m_maxLines);
    // The list holding the card lays it out again at its new height.
    layout()->invalidate();
    updateGeometry();
}

void TemplateListItem::handleSendToDevice()
{
    if (m_skeleton || !m_template.param)
        return;
    const QString audioUrl = m_template.param->audioUrl.value_or(QString());
    if (audioUrl.isEmpty()) {
        m_container.read(toastServiceProvider)->show(QStringLiteral("该模板暂无音频"));
        return;
    }
    // The QPointer becomes null when the card is destroyed, so the callback then answers false
    // instead of touching a dead object. It also answers false while the card is hidden.
    QPointer<TemplateListItem> self(this);
    detach(sendWorkToDevice(this, m_container, audioUrl, ShareableDubbing::buildDownloadFileName(m_template.name()),
                            [self] { return self && self->isVisible(); }));
}

void TemplateListItem::handleDownload()
{
    if (m_skeleton || !m_template.param)
        return;
    // The template's id is passed separately because the param's JSON is only one part of the
    // template.
    const ShareableDubbing dubbing = ShareableDubbing::fromTemplateParam(m_template.param->toJson(), m_template.id);
    detach(ShareDialog::show(this, m_container, dubbing)); // reports by its own toasts
}

void TemplateListItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::current().colors.surfaceContainerLowest);
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 0), 10, 10);
}

} // namespace vemora
