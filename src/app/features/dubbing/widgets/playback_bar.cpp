/*
 * Shows the playing time, a seek slider over the buffered range, the speaker and the action
 * buttons, and turns their use into seeks and callbacks. PlaybackBar keeps no copy of the playback
 * state: a change in the player, the dubbing or the orchestrator runs rebuild(), which reads all
 * three and sets the child widgets. While the slider is dragged, m_dragValue takes the place of
 * the player's position, and the seek waits for the release. m_syncing separates slider moves made
 * by rebuild() from those made by the user, so that following the player does not seek it.
 */
#include "features/dubbing/widgets/playback_bar.h"

#include "shared/widgets/seek_slider.h"

#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/playback_orchestrator.h"
#include "features/dubbing/widgets/icon_text_button.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/circle_image.h"
#include "shared/widgets/slider_value_text.h"
#include "shared/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vemora {

namespace {
const QString kPlayIcon = QStringLiteral(":/assets/svgs/ic_play.svg");
const QString kPauseIcon = QStringLiteral(":/assets/svgs/ic_pause.svg");
} // namespace

// --- TabularTimeLabel -------------------------------------------------------

TabularTimeLabel::TabularTimeLabel(QWidget* parent) : QWidget(parent)
{
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TabularTimeLabel::setText(const QString& text)
{
    // rebuild() sets the text at each state change, while the shown second changes far less often;
    // equal texts cost no layout or repaint.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

int TabularTimeLabel::digitCell() const
{
    const QFontMetrics fm = fontMetrics();
    int cell = 0;
    // The widest of the ten digits sets the cell, so a proportional font also gives digits that
    // keep their places.
    for (QChar c = u'0'; c <= u'9'; c = QChar(c.unicode() + 1))
        cell = std::max(cell, fm.horizontalAdvance(c));
    return cell;
}

QList<int> TabularTimeLabel::cellPositions() const
{
    const QFontMetrics fm = fontMetrics();
    const int cell = digitCell();
    QList<int> xs;
    int x = 0;
    for (QChar c : m_text) {
        xs.append(x);
        // Digits advance by the shared cell and other characters by their own width. With a cell
        // of 7 and a colon of 3, "01:23" starts its characters at 0, 7, 14, 17 and 24.
        x += c.isDigit() ? cell : fm.horizontalAdvance(c);
    }
    return xs;
}

QSize TabularTimeLabel::sizeHint() const
{
    // The second width below adds one digit cell to the last position, which fits texts that end
    // in a digit, as those of formatTime() do. A text such as "100:00" is wider than the minimum
    // and makes the label grow.
    const QFontMetrics fm = fontMetrics();
    // Room for "00:00" at least, so the bar does not move when minutes grow.
    const int width = std::max(digitCell() * 4 + fm.horizontalAdvance(u':'),
                               cellPositions().isEmpty() ? 0
                                                         : cellPositions().last() + digitCell());
    return {width, fm.height()};
}

void TabularTimeLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(AppTheme::current().colors.onSurfaceVariant);
    const QFontMetrics fm = fontMetrics();
    const int cell = digitCell();
    const QList<int> xs = cellPositions();
    for (int i = 0; i < m_text.size(); ++i) {
        const QChar c = m_text.at(i);
        // The same widths as in cellPositions(), so each character is centred in the cell that
        // starts at its x.
        const int w = c.isDigit() ? cell : fm.horizontalAdvance(c);
        p.drawText(QRect(xs.at(i), 0, w, height()), Qt::AlignCenter, QString(c));
    }
}

// --- SpeakerChipButton ------------------------------------------------------

SpeakerChipButton::SpeakerChipButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("playbackSpeakerChip"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSpeaker(std::nullopt);
}

void SpeakerChipButton::setSpeaker(const std::optional<Speaker>& speaker)
{
    m_hasSpeaker = speaker.has_value();
    m_name = speaker ? speaker->name : QStringLiteral("选择主播");
    const QString url = speaker ? speaker->avatarUrl.value_or(QString()) : QString();
    // rebuild() calls this at each state change, so the picture is kept while its url stays the
    // same. It is made again for a new url, or when a url is set but the image widget is gone.
    if (url != m_avatarUrl || (!m_avatar && !url.isEmpty())) {
        m_avatarUrl = url;
        // Deleting the widget also clears the QPointer, so with an empty url m_avatar is null and
        // paintEvent() draws the person instead.
        delete m_avatar;
        if (!url.isEmpty()) {
            m_avatar = new CircleImage(url, 30, this);
            // Clicks on the picture have to reach the chip, which is the button.
            m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_avatar->move(0, (height() - 30) / 2);
            m_avatar->show();
            // Repaints the chip once the picture is there, so that the person drawn in its place
            // goes away.
            connect(m_avatar, &CircleImage::loaded, this, qOverload<>(&QWidget::update));
        }
    }
    setText(m_name);
    setAccessibleName(m_name);
    updateGeometry();
    update();
}

QString SpeakerChipButton::shownName() const { return m_name; }

QSize SpeakerChipButton::sizeHint() const
{
    const int nameWidth = std::min(80, fontMetrics().horizontalAdvance(m_name));
    // The picture of 30, a gap of 6, the name and 4 at the end. A name of 50 px gives a width of
    // 90, and a long one stops at 80 px and gives 120.
    return {30 + 6 + nameWidth + 4, 36};
}

void SpeakerChipButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& colors = AppTheme::current().colors;
    const QRect avatar(0, (height() - 30) / 2, 30, 30);
    // The chip may have another height now than when setSpeaker() placed the picture, so it is
    // centred again.
    if (m_avatar)
        m_avatar->move(avatar.topLeft());
    if (!m_avatar || m_avatar->pixmap().isNull()) {
        // A person while there is no picture: none given, not loaded yet, or failed to load.
        paintPersonAvatar(p, QRectF(avatar), devicePixelRatioF());
    }
    p.setPen(colors.onSurface);
    // The name starts at 36, after the picture and the gap that sizeHint() counts. A chip squeezed
    // below its hint elides the name to what is left.
    const QRect nameRect(36, 0, std::min(80, width() - 36), height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(m_name, Qt::ElideRight, nameRect.width()));
}

// --- BufferedSeekBar --------------------------------------------------------

BufferedSeekBar::BufferedSeekBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(24);
    m_slider = new SeekSlider(this);
    m_slider->setObjectName(QStringLiteral("seekSlider"));
    // The slider works in whole thousandths of the duration, so the position 250 stands for the
    // fraction 0.25.
    m_slider->setRange(0, PlaybackBar::kSeekScale);
    m_slider->setAccessibleName(QStringLiteral("播放进度"));
    setSliderValueText(m_slider, QString()); // the times are set as the player moves
    m_slider->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider);
}

void BufferedSeekBar::setBuffered(double fraction)
{
    // The painted part is a share of the track, so a fraction outside 0 to 1 would draw beyond its
    // ends.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == m_buffered)
        return;
    m_buffered = fraction;
    update();
}

void BufferedSeekBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& colors = AppTheme::current().colors;
    // The slider's handle is 12 px wide: the track runs between its centres.
    const QRectF track(6, height() / 2.0 - 2, width() - 12, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.sliderTrack);
    p.drawRoundedRect(track, 2, 2);
    QColor fill = colors.primary;
    fill.setAlphaF(0.3);
    p.setBrush(fill);
    // For a widget 212 px wide the track runs from 6 to 206, and a fraction of 0.5 paints the
    // first 100 px of it. The slider is a child widget and is painted on top.
    p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * m_buffered, track.height()), 2, 2);
}

// --- PlaybackBar ------------------------------------------------------------

QString PlaybackBar::formatTime(qint64 ms)
{
    if (ms < 1)
        return QStringLiteral("00:00");
    // Parts of a second are cut off, not rounded: 83999 ms is 1 minute and 83 % 60 = 23 seconds,
    // "01:23". Minutes do not roll over into hours, so 6000000 ms reads "100:00".
    const qint64 minutes = ms / 60000;
    const qint64 seconds = (ms / 1000) % 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

PlaybackBar::PlaybackBar(Container& container, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_callbacks(std::move(callbacks)),
      m_player(container.read(audioPlayerProvider)),
      m_dubbing(container.read(dubbingProvider)),
      m_orchestrator(container.read(playbackOrchestratorProvider))
{
    setObjectName(QStringLiteral("PlaybackBar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(6);

    m_timeRow = new QWidget;
    auto* timeLayout = new QHBoxLayout(m_timeRow);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    m_current = new TabularTimeLabel;
    m_current->setObjectName(QStringLiteral("currentTime"));
    m_total = new TabularTimeLabel;
    m_total->setObjectName(QStringLiteral("totalTime"));
    m_seek = new BufferedSeekBar;
    timeLayout->addWidget(m_current);
    timeLayout->addWidget(m_seek, 1);
    timeLayout->addWidget(m_total);
    layout->addWidget(m_timeRow);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_chip = new SpeakerChipButton;
    row->addWidget(m_chip);
    row->addStretch();
    m_share = new IconTextButton(QStringLiteral(":/assets/svgs/ic_template_share.svg"), QStringLiteral("分享"),
                                 IconTextButton::Layout::horizontal, 18);
    m_share->setObjectName(QStringLiteral("shareButton"));
    m_download = new IconTextButton(QStringLiteral(":/assets/svgs/ic_download_arrow.svg"), QStringLiteral("下载"),
                                    IconTextButton::Layout::horizontal, 18);
    m_download->setObjectName(QStringLiteral("downloadButton"));
    m_play = new IconTextButton(kPlayIcon, QStringLiteral("试听"), IconTextButton::Layout::horizontal, 18);
    m_play->setObjectName(QStringLiteral("playButton"));
    row->addWidget(m_share);
    row->addWidget(m_download);
    row->addWidget(m_play);
    layout->addLayout(row);

    connect(m_chip, &QAbstractButton::clicked, this, [this] {
        if (m_callbacks.onSpeakerTap)
            m_callbacks.onSpeakerTap();
    });
    connect(m_share, &QAbstractButton::clicked, this, [this] {
        if (m_callbacks.onShare)
            m_callbacks.onShare();
    });
    connect(m_download, &QAbstractButton::clicked, this, [this] {
        if (m_callbacks.onDownload)
            m_callbacks.onDownload();
    });
    // The busy check here drops clicks while something is being prepared or loaded, since
    // rebuild() marks the button busy without disabling it.
    connect(m_play, &QAbstractButton::clicked, this, [this] {
        if (!m_play->isBusy() && m_callbacks.onPlay)
            m_callbacks.onPlay();
    });

    QSlider* slider = m_seek->slider();
    connect(slider, &QSlider::sliderPressed, this, [this] { m_dragging = true; });
    // Runs for moves by the user and by rebuild() alike. A drag just stores the fraction and shows
    // its time, so the player is not asked to seek at each pixel.
    connect(slider, &QSlider::valueChanged, this, [this, slider](int value) {
        // rebuild() is moving the slider to the player's position; going on would send that
        // position back to the player as a seek.
        if (m_syncing)
            return;
        const double fraction = double(value) / kSeekScale;
        if (slider->isSliderDown()) {
            m_dragValue = fraction;
            rebuild();
        } else {
            // A keyboard or wheel step seeks at once.
            std::shared_ptr<AudioPlayerNotifier> player = m_player;
            player->seekToProgress(fraction);
        }
    });
    connect(slider, &QSlider::sliderReleased, this, [this, slider] {
        // A press and release without a move leaves no drag value, so the slider's own position is
        // used then.
        const double fraction = m_dragValue.value_or(double(slider->value()) / kSeekScale);
        m_dragging = false;
        // Cleared before the seek, so that a state change raised by it already rebuilds from the
        // player's position and not from the old drag.
        m_dragValue.reset();
        // The local copy keeps the player alive through the call, even if the bar and its own
        // reference were to go away meanwhile.
        std::shared_ptr<AudioPlayerNotifier> player = m_player;
        player->seekToProgress(fraction);
        rebuild();
    });

    connect(m_player.get(), &AudioPlayerNotifier::stateChanged, this, &PlaybackBar::rebuild);
    connect(m_dubbing.get(), &DubbingNotifier::stateChanged, this, &PlaybackBar::rebuild);
    connect(m_orchestrator.get(), &PlaybackOrchestrator::stateChanged, this, &PlaybackBar::rebuild);
    // The signals report later changes only, so the first state has to be shown by hand.
    rebuild();
}

QSlider* PlaybackBar::seekSlider() const { return m_seek->slider(); }

QString PlaybackBar::currentTimeText() const { return m_current->text(); }
QString PlaybackBar::totalTimeText() const { return m_total->text(); }

qint64 PlaybackBar::totalMs() const
{
    // The player's duration counts from 1 ms on. Until the player knows one, the length stored
    // with the speech result stands in, and without a result the total is 0.
    const qint64 duration = m_player->state().duration.count();
    if (duration >= 1)
        return duration;
    if (auto tts = ttsResultOf(m_dubbing->state()))
        return tts->durationMs;
    return 0;
}

// Derives the whole look of the bar from the three states and m_dragValue, so it can run at any
// moment and more than once. The time row is left untouched while there is no speech result, as it
// is hidden then.
void PlaybackBar::rebuild()
{
    const DubbingState& dubbing = m_dubbing->state();
    const AudioPlayerState& player = m_player->state();
    const bool hasTts = ttsResultOf(dubbing).has_value();
    const bool processing = isDubbingProcessing(dubbing);
    const bool busy = isAppBusy(dubbing, player.status == PlayerStatus::loading,
                                m_orchestrator->state().phase == PlaybackPhase::preparing);

    m_timeRow->setVisible(hasTts);
    if (hasTts) {
        const qint64 total = totalMs();
        // During a drag the label shows the time under the handle: 0.5 of a total of 90000 ms is
        // 45000 ms, "00:45".
        const qint64 current = m_dragValue ? std::llround(*m_dragValue * total) : player.position.count();
        m_current->setText(formatTime(current));
        m_total->setText(formatTime(total));
        // What a screen reader reads for the slider: the painted times.
        setSliderValueText(m_seek->slider(), m_current->text() + QStringLiteral(" / ") + m_total->text());
        m_seek->setBuffered(player.bufferedProgress());
        // The handle belongs to the user during a drag; setting it here would pull it back to the
        // playing position.
        if (!m_dragValue) {
            m_syncing = true;
            // A progress of 0.4567 becomes the slider position 457. The flag must be up around
            // setValue(), which emits valueChanged before it returns.
            m_seek->slider()->setValue(static_cast<int>(std::lround(player.progress() * kSeekScale)));
            m_syncing = false;
        }
    }

    m_chip->setSpeaker(currentSpeakerOf(dubbing));
    // Without a share callback the button stays hidden for good; the others depend on the state
    // alone.
    m_share->setVisible(hasTts && bool(m_callbacks.onShare));
    m_share->setEnabled(hasTts && !processing && bool(m_callbacks.onShare));
    m_download->setVisible(hasTts);
    m_download->setEnabled(hasTts && !processing);

    // Busy also covers the player's loading and the orchestrator's preparing, while the two
    // buttons above look just at the dubbing's processing.
    m_play->setBusy(busy);
    m_play->setIconPath(player.status == PlayerStatus::playing ? kPauseIcon : kPlayIcon);
}

} // namespace vemora
