/*
 * Shows a sideways strip of speaker chips beside a button for choosing a speaker, with a skeleton
 * in the strip's place while the first speakers load. The speaker and dubbing notifiers hold the
 * data; a change in either leads to rebuild(), which makes new chips only if what they show has
 * changed. A tap goes out through the select callback, and the chosen speaker comes back as a
 * dubbing state change, which also scrolls its chip to the middle. Loading and scrolling start
 * from frame callbacks, after the bar has been built or rebuilt.
 */
#include "features/dubbing/widgets/dubbing_speaker_bar.h"

#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/widgets/icon_text_button.h"
#include "features/speaker/providers/speaker_provider.h"
#include "shared/services/frame_ticker.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/accessible_button.h"
#include "shared/widgets/circle_image.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/skeleton.h"
#include "shared/widgets/svg_icon.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace vemora {

namespace {

// Shared by the chips and their skeleton, so that the placeholder circles sit exactly where the
// pictures will appear.
constexpr int kAvatar = 36;
constexpr int kNameBox = 48;

// Five placeholder chips: a circle and a bone for the name.
class SpeakerBarSkeleton : public SkeletonView {
public:
    SpeakerBarSkeleton()
    {
        setObjectName(QStringLiteral("speakerBarSkeleton"));
        setAccessibleName(QStringLiteral("主播名"));
    }

protected:
    // Uses the chips' own width, top margin of 6 and font size of 11, so the strip doesn't jump
    // when real chips replace the bones.
    QPainterPath bones() const override
    {
        QPainterPath path;
        QFont f = font();
        f.setPixelSize(11);
        for (int i = 0; i < 5; ++i) {
            const double left = i * SpeakerChip::kWidth;
            path.addEllipse(QRectF(left + (SpeakerChip::kWidth - kAvatar) / 2.0, 6, kAvatar, kAvatar));
            // The sample name is measured to centre its bone within the chip's width.
            const double textWidth = QFontMetricsF(f).horizontalAdvance(QStringLiteral("主播名"));
            path.addPath(skeleton::textBone(QStringLiteral("主播名"), f,
                                            QPointF(left + (SpeakerChip::kWidth - textWidth) / 2.0, 48)));
        }
        return path;
    }
};

// The fade over the strip's right edge; taps pass through it.
class EdgeFade : public QWidget {
public:
    explicit EdgeFade(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedWidth(16);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor base = palette().color(QPalette::Window);
        // Both ends have the same colour and only the alpha changes, so the strip melts into the
        // window background.
        QColor clear = base;
        clear.setAlpha(0);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0, clear);
        g.setColorAt(1, base);
        p.fillRect(rect(), g);
    }
};

} // namespace

// --- SpeakerChip ------------------------------------------------------------

SpeakerChip::SpeakerChip(const Speaker& speaker, bool selected, bool enabled, QWidget* parent)
    : QAbstractButton(parent), m_speaker(speaker), m_selected(selected), m_enabled(enabled)
{
    // Read as one named button, selected when it is the dubbing's speaker.
    AccessibleButton::readAsOne(this);
    AccessibleButton::setSelected(this, selected);
    setObjectName(QStringLiteral("speakerChip"));
    setFixedSize(kWidth, 64);
    setText(speaker.name);
    setAccessibleName(speaker.name);
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // A missing address and an empty one are treated alike: there is no image widget, and
    // paintEvent() draws the person instead.
    const QString url = speaker.avatarUrl.value_or(QString());
    if (!url.isEmpty()) {
        m_avatar = new CircleImage(url, kAvatar, this);
        // Clicks on the picture must reach the chip beneath it.
        m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_avatar->move((kWidth - kAvatar) / 2, 6);
        if (!enabled) {
            // The picture is a child widget that paints itself, so the opacity set in paintEvent()
            // doesn't reach it; the effect dims it by the same 0.45.
            auto* effect = new QGraphicsOpacityEffect(m_avatar);
            effect->setOpacity(0.45);
            m_avatar->setGraphicsEffect(effect);
        }
        // The chip has to repaint once the picture is there, so that it stops drawing the person
        // behind it.
        connect(m_avatar, &CircleImage::loaded, this, qOverload<>(&QWidget::update));
    }
}

// Draws everything but the loaded picture, which the child widget paints on top of it.
void SpeakerChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& colors = AppTheme::current().colors;
    const QRectF avatar((kWidth - kAvatar) / 2.0, 6, kAvatar, kAvatar);
    p.setOpacity(m_enabled ? 1.0 : 0.45);
    if (!m_avatar || m_avatar->pixmap().isNull()) {
        // A person while the picture loads, when it failed, and without one.
        paintPersonAvatar(p, avatar, devicePixelRatioF());
    }
    if (m_selected) {
        p.setPen(QPen(colors.primary, 2));
        p.setBrush(Qt::NoBrush);
        // The picture's radius is 18 and the ring's is 20; with a pen 2 wide the ring covers 19 to
        // 21 and leaves a thin gap around the picture.
        p.drawEllipse(avatar.adjusted(-2, -2, 2, 2));
        const QRectF badge(avatar.right() - 10, avatar.top() - 3, 14, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(colors.primary);
        p.drawEllipse(badge);
        p.drawPixmap(badge.adjusted(2, 2, -2, -2).toRect(),
                     renderSvgIcon(QStringLiteral(":/assets/svgs/ic_check.svg"), QSize(10, 10), colors.onPrimary,
                                   devicePixelRatioF()));
    }
    // The name is painted at full opacity and shows a disabled chip by its colour instead;
    // disabled goes before selected here.
    p.setOpacity(1.0);
    QColor text = !m_enabled ? colors.onSurfaceVariant : m_selected ? colors.primaryText : colors.onSurface;
    p.setPen(text);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    const QRect nameBox((kWidth - kNameBox) / 2, 46, kNameBox, 16);
    p.drawText(nameBox, Qt::AlignCenter, QFontMetrics(f).elidedText(m_speaker.name, Qt::ElideRight, kNameBox));
}

// --- DubbingSpeakerBar ------------------------------------------------------

DubbingSpeakerBar::DubbingSpeakerBar(Container& container, std::function<void(const Speaker&)> onSelect,
                                     std::function<void()> onChoose, bool enabled, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_onSelect(std::move(onSelect)),
      m_onChoose(std::move(onChoose)),
      m_enabled(enabled),
      m_dubbing(container.read(dubbingProvider)),
      m_speakers(container.read(speakerProvider)),
      m_ticker(container.read(frameTickerProvider))
{
    setObjectName(QStringLiteral("DubbingSpeakerBar"));
    setFixedHeight(72);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);

    m_area = new QScrollArea;
    m_area->setObjectName(QStringLiteral("speakerStrip"));
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip keeps the width that rebuild() gives it; this is what lets it grow wider than the
    // viewport and scroll.
    m_area->setWidgetResizable(false);
    m_area->setFocusPolicy(Qt::NoFocus); // the chips take the keyboard; the strip follows them
    m_area->viewport()->setAutoFillBackground(false);
    m_strip = new QWidget;
    m_strip->setAutoFillBackground(false);
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(0);
    m_area->setWidget(m_strip);
    m_area->viewport()->installEventFilter(this);
    m_skeleton = new SpeakerBarSkeleton;
    m_skeleton->hide();
    // Strip and skeleton take the same place in the row; rebuild() shows one and hides the other.
    layout->addWidget(m_area, 1);
    layout->addWidget(m_skeleton, 1);
    // Not part of the layout, since it lies over the strip; placeFade() positions it.
    m_fade = new EdgeFade(this);

    m_choose = new IconTextButton(QStringLiteral(":/assets/svgs/ic_speaker.svg"), QStringLiteral("选主播"),
                                  IconTextButton::Layout::vertical, 22);
    m_choose->setObjectName(QStringLiteral("chooseSpeakerButton"));
    m_choose->setTone(IconTextButton::Tone::text);
    m_choose->setFadeWhenDisabled(true);
    m_choose->setFixedWidth(56);
    layout->addWidget(m_choose);
    connect(m_choose, &QAbstractButton::clicked, this, [this] {
        if (m_enabled && m_onChoose)
            m_onChoose();
    });

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(kScrollMs);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_area->horizontalScrollBar()->setValue(v.toInt()); });

    // Remembers the speaker the bar starts with, so that the first state change with the same
    // speaker doesn't count as a new choice and scroll the strip.
    if (auto current = currentSpeakerOf(m_dubbing->state()))
        m_currentId = current->id;
    connect(m_dubbing.get(), &DubbingNotifier::stateChanged, this, &DubbingSpeakerBar::onDubbingChanged);
    connect(m_speakers.get(), &SpeakerNotifier::stateChanged, this, &DubbingSpeakerBar::rebuild);
    // Needs the strip, skeleton, fade and button in place, because it also runs rebuild().
    setBarEnabled(enabled);
    rebuild();

    // Loads what the strip needs once, after its first frame.
    QPointer<DubbingSpeakerBar> self(this);
    // The bar may be gone by the time the frame comes, hence the guarded pointer. Nobody waits for
    // the task it starts; the strip learns of the result through the speaker notifier's signal.
    m_ticker->scheduleFrameCallback([self] {
        if (self)
            self->ensureCategoriesLoaded();
    });
}

// Switches scrolling and choosing on or off. The chips get their enabled look when they are made,
// so they have to be rebuilt.
void DubbingSpeakerBar::setBarEnabled(bool enabled)
{
    m_enabled = enabled;
    m_choose->setEnabled(enabled);
    if (enabled) {
        // Lets the strip be dragged sideways with the left mouse button.
        QScroller::grabGesture(m_area->viewport(), QScroller::LeftMouseButtonGesture);
    } else {
        QScroller::ungrabGesture(m_area->viewport());
    }
    rebuild();
}

bool DubbingSpeakerBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area->viewport() && event->type() == QEvent::Wheel) {
        // A vertical wheel scrolls the strip sideways, only while it is enabled.
        if (m_enabled) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            // A sideways delta is preferred when there is one. One notch down is usually -120 and
            // moves the strip 60 pixels to the right.
            const int delta = wheel->angleDelta().x() != 0 ? wheel->angleDelta().x() : wheel->angleDelta().y();
            m_area->horizontalScrollBar()->setValue(m_area->horizontalScrollBar()->value() - delta / 2);
        }
        // Also swallowed while the bar is disabled, or the scroll area would handle the wheel
        // itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DubbingSpeakerBar::resizeEvent(QResizeEvent*) { placeFade(); }

void DubbingSpeakerBar::placeFade()
{
    const QRect area = m_area->geometry();
    // QRect::right() is the last pixel inside, hence the + 1. For an area from 8 to 307 and a fade
    // 16 wide, the fade starts at 292 and ends at 307.
    m_fade->setGeometry(area.right() - m_fade->width() + 1, area.top(), m_fade->width(), area.height());
    m_fade->setVisible(m_area->isVisible());
    m_fade->raise();
}

// Loads the categories if needed, then the speakers of the first one. The bar can be deleted
// during a wait, so the notifier is held by a pointer of its own and `self` is checked before a
// member is used again.
QCoro::Task<> DubbingSpeakerBar::ensureCategoriesLoaded()
{
    QPointer<DubbingSpeakerBar> self(this);
    std::shared_ptr<SpeakerNotifier> speakers = m_speakers;
    if (speakers->state().isCategoriesLoaded()) {
        co_await ensureFirstCategorySpeakersLoaded();
        co_return;
    }
    if (speakers->state().isCategoriesLoading)
        co_return; // the strip follows when they arrive; no speakers are asked for here
    co_await speakers->loadCategories();
    if (!self)
        co_return;
    co_await ensureFirstCategorySpeakersLoaded();
}

QCoro::Task<> DubbingSpeakerBar::ensureFirstCategorySpeakersLoaded()
{
    std::shared_ptr<SpeakerNotifier> speakers = m_speakers;
    const SpeakerState& state = speakers->state();
    if (state.categories.isEmpty())
        co_return;
    // Copied out, because `state` refers to the notifier's own data, which loading changes.
    const QString id = state.categories.first().id;
    // An entry without speakers counts as not loaded, just like a missing one.
    const auto entry = state.getCategoryState(id);
    if (!entry || entry->speakerIds.isEmpty())
        co_await speakers->loadSpeakers(id);
}

// Asks whether the skeleton itself is hidden; isVisible() would also be false while the page
// around it isn't shown.
bool DubbingSpeakerBar::isShowingSkeleton() const { return !m_skeleton->isHidden(); }

// The chips come in the order they were added to the strip, which placeChipsInTabOrder() relies
// on.
QList<SpeakerChip*> DubbingSpeakerBar::chips() const { return m_strip->findChildren<SpeakerChip*>(); }

// Works out from both notifiers what to show, then replaces all chips if that differs from the
// last build. It can be called at any time and as often as needed.
void DubbingSpeakerBar::rebuild()
{
    const SpeakerState& speakers = m_speakers->state();
    const std::optional<Speaker> current = currentSpeakerOf(m_dubbing->state());
    const QList<Speaker> list = topBarSpeakers(speakers, current);

    // The skeleton stands only for a load under way, of the categories or of the first category's
    // speakers. A list that is empty with no load running shows as an empty strip.
    bool skeleton = false;
    if (list.isEmpty()) {
        if (speakers.isCategoriesLoading) {
            skeleton = true;
        } else if (!speakers.categories.isEmpty()) {
            const auto entry = speakers.getCategoryState(speakers.categories.first().id);
            skeleton = entry && entry->isLoading;
        }
    }
    m_skeleton->setVisible(skeleton);
    m_area->setVisible(!skeleton);
    placeFade();
    if (skeleton)
        return;

    const std::optional<qint64> selected = current ? std::optional<qint64>(current->id) : std::nullopt;
    // State changes often have nothing to do with the strip. Leaving the chips alone then keeps
    // their keyboard focus and their loaded pictures.
    if (m_built && list == m_shownList && selected == m_shownSelected && m_enabled == m_shownEnabled)
        return;
    m_built = true;
    m_shownList = list;
    m_shownSelected = selected;
    m_shownEnabled = m_enabled;
    // Replacing the chips can move the strip; the position is put back below, once the new width
    // has set the scroll range.
    const int scroll = m_area->horizontalScrollBar()->value();
    for (SpeakerChip* chip : chips())
        delete chip;
    for (const Speaker& s : list) {
        const bool isSelected = selected && *selected == s.id;
        // The selected chip keeps its full look even while the bar is disabled.
        auto* chip = new SpeakerChip(s, isSelected, m_enabled || isSelected);
        const Speaker speaker = s;
        connect(chip, &QAbstractButton::clicked, this, [this, speaker] { onSpeakerTap(speaker); });
        m_stripLayout->addWidget(chip);
    }
    m_strip->adjustSize();
    // The chips have a fixed width, so the strip is exactly their number wide, and one chip wide
    // when there are none.
    m_strip->resize(std::max<qsizetype>(1, list.size()) * SpeakerChip::kWidth, 64);
    m_area->horizontalScrollBar()->setValue(scroll);
    placeChipsInTabOrder();
}

void DubbingSpeakerBar::placeChipsInTabOrder()
{
    // New chips join the end of the window's Tab chain; they belong, in
    // their order, between the stop before the strip and "选主播".
    const QList<SpeakerChip*> placed = chips();
    if (placed.isEmpty())
        return;
    // Walks back from the button, past chips and widgets that take no keyboard focus, to the real
    // stop before the strip. Coming round to the button again means there is none.
    QWidget* before = m_choose->previousInFocusChain();
    while (before != m_choose && (before->focusPolicy() == Qt::NoFocus || qobject_cast<SpeakerChip*>(before)))
        before = before->previousInFocusChain();
    if (before == m_choose) {
        // Nothing else takes the keyboard: the chips, then "选主播".
        for (qsizetype i = 1; i < placed.size(); ++i)
            QWidget::setTabOrder(placed.at(i - 1), placed.at(i));
        QWidget::setTabOrder(placed.last(), m_choose);
        return;
    }
    // Each chip goes right after the one before it: with chips A and B the order becomes the
    // earlier stop, A, B and then the button.
    for (SpeakerChip* chip : placed) {
        QWidget::setTabOrder(before, chip);
        before = chip;
    }
}

// A tap on the current speaker changes nothing and isn't reported.
void DubbingSpeakerBar::onSpeakerTap(const Speaker& speaker)
{
    const auto current = currentSpeakerOf(m_dubbing->state());
    if (current && current->id == speaker.id)
        return;
    // A dimmed chip is still a working button that emits clicks, so this check is what holds back
    // a choice while the bar is disabled.
    if (m_enabled && m_onSelect)
        m_onSelect(speaker);
}

// Refreshes the chips on every change, but scrolls only when the speaker's id has changed. Losing
// the speaker clears the remembered id, so picking the same one again scrolls to it.
void DubbingSpeakerBar::onDubbingChanged()
{
    rebuild();
    const auto current = currentSpeakerOf(m_dubbing->state());
    const std::optional<qint64> previous = m_currentId;
    m_currentId = current ? std::optional<qint64>(current->id) : std::nullopt;
    if (!current || (previous && *previous == current->id))
        return;
    const qint64 id = current->id;
    QPointer<DubbingSpeakerBar> self(this);
    // Waits for a frame so that the new chips have their places and the scroll range is up to
    // date. The list is fetched again then, because the state may have moved on.
    m_ticker->scheduleFrameCallback([self, id] {
        if (!self)
            return;
        self->scrollToSpeaker(id, topBarSpeakers(self->m_speakers->state(), currentSpeakerOf(self->m_dubbing->state())));
    });
}

void DubbingSpeakerBar::scrollToSpeaker(qint64 id, const QList<Speaker>& list)
{
    // There is nothing to scroll while the skeleton has taken the strip's place.
    if (!m_area->isVisible() && m_area->isHidden())
        return;
    int index = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).id == id) {
            index = i;
            break;
        }
    }
    // The speaker may have left the list since the scroll was asked for.
    if (index < 0)
        return;
    QScrollBar* bar = m_area->horizontalScrollBar();
    // Puts the chip's centre at the viewport's centre: in a viewport 300 wide it lands at 150. For
    // the first chip this comes out negative and is held at 0; near the end the bar's maximum
    // limits it.
    const int offset = std::clamp(index * SpeakerChip::kWidth - m_area->viewport()->width() / 2 + SpeakerChip::kWidth / 2,
                                  0, std::max(0, bar->maximum()));
    m_targetOffset = offset;
    // A scroll still running is dropped, and the new one starts from wherever the strip stands
    // now, so it doesn't jump.
    m_scroll->stop();
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(offset);
    m_scroll->start();
}

} // namespace vemora
