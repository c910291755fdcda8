/*
 * Draws a speaker row with avatar, name, tag chips, description and an optional sample button, and
 * the skeleton that stands in for such rows. The row is a button itself: its labels, chips and
 * avatar let mouse events through, so a click on them counts for the row, while the sample button
 * takes its own. The skeleton repeats the row's margins, font sizes and spacings by hand in
 * bones(), so a change to the row's layout has to be made there as well.
 */
#include "features/speaker/widgets/speaker_item_widget.h"
#include "shared/widgets/accessible_button.h"

#include "features/dubbing/widgets/music_list_item.h"
#include "shared/services/music_player.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/circle_image.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vemora {

// Reads a hex colour whose alpha, if given, comes last, and returns nothing for text it can't
// read. QRgb wants alpha first, so "#11223380" becomes 80112233, and the six digits 112233 become
// FF112233, fully opaque.
std::optional<QColor> parseColor(const QString& input)
{
    if (input.isEmpty())
        return std::nullopt;
    QString text = input;
    if (const auto hash = text.indexOf(QLatin1Char('#')); hash >= 0)
        text.remove(hash, 1);
    if (const auto prefix = text.indexOf(QLatin1String("0x")); prefix >= 0)
        text.remove(prefix, 2);
    if (text.size() == 6)
        text = QStringLiteral("FF") + text;
    else if (text.size() == 8)
        text = text.right(2) + text.left(6);
    // Sixteen hex digits are the most that fit into 64 bits.
    if (text.isEmpty() || text.size() > 16)
        return std::nullopt;
    // Checked by hand because toULongLong() would also take leading spaces or a second "0x".
    for (QChar c : text) {
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return std::nullopt;
    }
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    // Keeps the low 32 bits, that is the last eight digits.
    return QColor::fromRgba(static_cast<QRgb>(value & 0xFFFFFFFFu));
}

// --- SpeakerTagChip ---------------------------------------------------------

SpeakerTagChip::SpeakerTagChip(const SpeakerTag& tag, QWidget* parent) : QWidget(parent), m_tag(tag)
{
    setObjectName(QStringLiteral("speakerTag"));
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    setFixedHeight(19);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor SpeakerTagChip::color() const
{
    // A tag whose colour is empty or unreadable falls back to the theme's muted text colour.
    return parseColor(m_tag.color).value_or(AppTheme::current().colors.onSurfaceVariant);
}

// Leaves 6 pixels on each side of the name. bones() works out the same width for its chips.
QSize SpeakerTagChip::sizeHint() const { return {fontMetrics().horizontalAdvance(m_tag.name) + 12, 19}; }

void SpeakerTagChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color();
    QColor pill = c;
    pill.setAlphaF(0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(pill);
    p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    // The tag's own colour, deepened (or lightened) until it reads on its pill.
    const QColor page = AppTheme::current().colors.background;
    // The opaque colour that the translucent pill gives on the page background: a channel of 0
    // over 1.0 comes out as 0.84. The factor must match the pill's alpha above, or the text colour
    // is chosen against the wrong shade.
    const QColor under = QColor::fromRgbF(page.redF() + (c.redF() - page.redF()) * 0.16,
                                          page.greenF() + (c.greenF() - page.greenF()) * 0.16,
                                          page.blueF() + (c.blueF() - page.blueF()) * 0.16);
    p.setPen(readableOn(c, under, 4.6));
    p.drawText(rect(), Qt::AlignCenter, m_tag.name);
}

// --- SpeakerItemWidget ------------------------------------------------------

SpeakerItemWidget::SpeakerItemWidget(const Speaker& speaker, std::shared_ptr<MusicPlayer> player, QWidget* parent)
    : QAbstractButton(parent), m_speaker(speaker)
{
    AccessibleButton::readAsOne(this); // name and description; its play button stays
    setObjectName(QStringLiteral("speakerItem"));
    setText(speaker.name);
    setAccessibleName(speaker.name);
    setAccessibleDescription(speaker.description);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* avatar = new CircleImage(speaker.avatarUrl.value_or(QString()), kAvatar);
    avatar->setObjectName(QStringLiteral("speakerAvatar"));
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar->setFixedSize(kAvatar, kAvatar);
    row->addWidget(avatar);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* name = new QLabel(speaker.name);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("speakerName"));
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont nameFont = name->font();
    nameFont.setPixelSize(15);
    name->setFont(nameFont);
    top->addWidget(name);
    for (const SpeakerTag& tag : speaker.tags)
        top->addWidget(new SpeakerTagChip(tag));
    top->addStretch();
    middle->addLayout(top);
    auto* description = new QLabel;
    description->setTextFormat(Qt::PlainText);
    description->setObjectName(QStringLiteral("speakerDescription"));
    description->setAttribute(Qt::WA_TransparentForMouseEvents);
    description->setProperty("textRole", QStringLiteral("subdued"));
    description->setMinimumWidth(0);
    // Ignoring the text's width keeps a long description from widening the row; resizeEvent() cuts
    // it to fit.
    description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    description->setText(speaker.description);
    middle->addWidget(description);
    row->addLayout(middle, 1);

    // Added with its fixed width even when there is no sample, so the text column ends at the same
    // place in each row and the width sum in resizeEvent() holds.
    m_sampleSlot = new QWidget;
    m_sampleSlot->setObjectName(QStringLiteral("sampleSlot"));
    m_sampleSlot->setFixedWidth(kSampleSlot);
    auto* slotLayout = new QHBoxLayout(m_sampleSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    const QString sample = speaker.sampleAudioUrl.value_or(QString());
    // Without a player or a sample address the slot stays empty.
    if (player && !sample.isEmpty()) {
        auto* play = new MusicPlayButton(std::move(player), sample);
        play->setObjectName(QStringLiteral("samplePlayButton"));
        play->setAccessibleName(QStringLiteral("试听") + speaker.name);
        slotLayout->addWidget(play, 0, Qt::AlignCenter);
    }
    row->addWidget(m_sampleSlot);
}

void SpeakerItemWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // The description stays on one line, cut with an ellipsis.
    if (auto* description = findChild<QLabel*>(QStringLiteral("speakerDescription"))) {
        // Mirrors the constructor's layout from left to right: margin, avatar, spacing, text,
        // spacing, sample slot, margin. A change to those numbers must be repeated here.
        const int room = width() - 16 - kAvatar - 12 - 12 - kSampleSlot - 16;
        // Cuts from the stored description, not from the label, so text lost in a narrow row
        // returns when it widens.
        description->setText(description->fontMetrics().elidedText(m_speaker.description, Qt::ElideRight,
                                                                    std::max(0, room)));
    }
}

QList<SpeakerTagChip*> SpeakerItemWidget::tagChips() const { return findChildren<SpeakerTagChip*>(); }

// Shares the skeleton's row height, so real rows take the places of the skeleton rows without a
// jump.
QSize SpeakerItemWidget::sizeHint() const { return {320, SpeakerSkeletonList::kRowHeight}; }

// Paints just the background; the child widgets draw the text and the picture on top of it.
void SpeakerItemWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Under the avatar, seen while it loads and when there is none.
    if (auto* avatar = findChild<CircleImage*>(QStringLiteral("speakerAvatar")); avatar && avatar->pixmap().isNull()) {
        paintPersonAvatar(p, QRectF(avatar->geometry()), devicePixelRatioF());
    }
    if (isDown() || hasFocus()) {
        QColor shade = AppTheme::current().colors.onSurface;
        // A pressed row gets the stronger shade even when it also has the focus.
        shade.setAlphaF(isDown() ? 0.08 : 0.04);
        p.fillRect(rect(), shade);
    }
}

// --- SpeakerSkeletonList ----------------------------------------------------

SpeakerSkeletonList::SpeakerSkeletonList(int count, QWidget* parent) : SkeletonView(parent), m_count(count)
{
    setObjectName(QStringLiteral("SpeakerSkeletonList"));
    // Reserves the full height, since the bones are painted and no child widgets exist to claim
    // it.
    setMinimumHeight(count * kRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Sample texts whose measured widths set the lengths of the bones. The id of 0 lies below the
// range that the notifier's lookups accept.
Speaker SpeakerSkeletonList::placeholderSpeaker()
{
    Speaker s;
    s.id = 0;
    s.name = QStringLiteral("发音人");
    s.description = QStringLiteral("这是一段发音人的描述");
    s.tags = {SpeakerTag{QString(), QStringLiteral("标签"), QStringLiteral("#FFFFFFFF")},
              SpeakerTag{QString(), QStringLiteral("标签"), QStringLiteral("#FFFFFFFF")}};
    s.maxSampleRate = 24000;
    return s;
}

// Builds the outline of all rows as one path, each row offset by kRowHeight from the one before.
// Horizontal positions follow the row's layout: margin 16, avatar, gap 12, then the text.
QPainterPath SpeakerSkeletonList::bones() const
{
    const Speaker s = placeholderSpeaker();
    QFont nameFont = font();
    nameFont.setPixelSize(15);
    QFont small = font();
    small.setPixelSize(11);
    QPainterPath path;
    for (int i = 0; i < m_count; ++i) {
        const double top = i * kRowHeight;
        path.addEllipse(QRectF(16, top + 13, SpeakerItemWidget::kAvatar, SpeakerItemWidget::kAvatar));
        double x = 16 + SpeakerItemWidget::kAvatar + 12;
        path.addPath(skeleton::textBone(s.name, nameFont, QPointF(x, top + 16)));
        // Moves past the name by its measured width plus the 12 pixel spacing, so the first chip
        // starts where it would in a real row.
        x += QFontMetricsF(nameFont).horizontalAdvance(s.name) + 12;
        for (const SpeakerTag& tag : s.tags) {
            const double w = QFontMetricsF(small).horizontalAdvance(tag.name) + 12;
            path.addRoundedRect(QRectF(x, top + 16, w, 19), 9.5, 9.5);
            x += w + 12;
        }
        path.addPath(skeleton::textBone(s.description, font(), QPointF(16 + SpeakerItemWidget::kAvatar + 12, top + 44)));
        // Placed from the right edge, so the sample circle follows the widget's width.
        path.addEllipse(QRectF(width() - 16 - SpeakerItemWidget::kSampleSlot, top + 15, SpeakerItemWidget::kSampleSlot,
                               SpeakerItemWidget::kSampleSlot));
    }
    return path;
}

} // namespace vemora
