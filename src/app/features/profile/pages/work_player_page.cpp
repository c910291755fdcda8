/*
 * Plays one work's audio on a player taken from the container; the page itself keeps only the mute
 * flag, the volume to restore, the dragged fraction and whether it has been left. Taps and
 * finished drags go out as player calls, and the player's stateChanged comes back to render(),
 * which redraws the controls from the player state and those fields. A dragged fraction is held
 * until its seek has finished, so progress reports can't pull the handle back. Leaving goes
 * through stopAndPop() or else the destructor, and m_left keeps the two from both stopping the
 * player.
 */
#include "features/profile/pages/work_player_page.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"

#include "shared/widgets/seek_slider.h"

#include "features/template/widgets/template_list_item.h"
#include "shared/features/share/dialogs/share_dialog.h"
#include "shared/features/share/models/shareable_dubbing.h"
#include "shared/services/music_player.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/surface_card.h"
#include "shared/widgets/svg_icon.h"
#include "utils/string_utils.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QMouseEvent>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace vemora {

namespace {

using std::chrono::milliseconds;

// The slider holds whole numbers, so the played fraction from 0 to 1 is scaled by this: a progress
// of 0.25 stands at 2500, and 2500 reads back as 0.25.
constexpr int kSliderSteps = 10000;

// A rounded surface holding part of the page.
using Card = SurfaceCard;

// The logo with rounded corners.
class Logo : public QWidget {
public:
    Logo() { setFixedSize(68, 68); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        p.setClipPath(clip);
        p.drawPixmap(rect(), QPixmap(QStringLiteral(":/assets/images/logo.png")));
    }
};

// A 26 x 26 icon button: the icon in its own colours when `lit`, else
// tinted with the subdued colour.
class IconToggle : public QAbstractButton {
public:
    IconToggle(QString icon, const QString& name) : m_icon(std::move(icon))
    {
        setAccessibleName(name);
        setToolTip(StringUtils::plainToolTip(name));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // The icon is drawn at offset 4, so this leaves an even margin: 4 + 26 + 4 = 34.
        setFixedSize(34, 34);
    }
    void setLit(bool lit)
    {
        m_lit = lit;
        update();
    }
    bool isLit() const { return m_lit; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRect r(4, 4, 26, 26);
        p.drawPixmap(r,
                     renderSvgIcon(m_icon, r.size(), m_lit ? QColor() : colors.onSurfaceVariant, devicePixelRatioF()));
    }

private:
    QString m_icon;
    bool m_lit = true;
};

// A 30-point circle in the primary colour with a play or a pause symbol.
class PlayPauseButton : public QAbstractButton {
public:
    PlayPauseButton()
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(38, 38);
        // Goes through the setter so that the accessible name is there from the start, not only
        // after the first state change.
        setPlaying(false);
    }
    void setPlaying(bool playing)
    {
        m_playing = playing;
        setAccessibleName(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
        update();
    }
    bool isPlaying() const { return m_playing; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(4, 4, 30, 30);
        p.setPen(Qt::NoPen);
        p.setBrush(colors.primary);
        p.drawEllipse(circle);
        // Shares its centre with the circle: 12 + 14 / 2 = 19 and 4 + 30 / 2 = 19.
        const QRect icon(12, 12, 14, 14);
        p.drawPixmap(icon, renderSvgIcon(m_playing ? QStringLiteral(":/assets/svgs/ic_pause.svg")
                                                   : QStringLiteral(":/assets/svgs/ic_play.svg"),
                                         icon.size(), colors.onPrimary, devicePixelRatioF()));
    }

private:
    bool m_playing = false;
};


} // namespace

WorkPlayerPage::WorkPlayerPage(AppRouter& router, Work work, QWidget* parent)
    : QWidget(parent), m_router(&router), m_work(std::move(work))
{
    setObjectName(QStringLiteral("WorkPlayerPage"));
    setAutoFillBackground(true);
    m_player = router.container().read(musicPlayerProvider);

    // The back-arrow and start callbacks capture this guard by value and test it before they touch
    // the page, which may be gone by the time they run.
    PageGuard self(this, m_router);
    QVBoxLayout* layout = addAppBarColumn(this, QStringLiteral("Vemora"), [self] {
        if (self)
            self->stopAndPop();
    });
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    layout->addLayout(body, 1);

    // Logo, application name and the work's name.
    auto* header = new Card;
    header->setObjectName(QStringLiteral("workPlayerHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    headerRow->setSpacing(14);
    headerRow->addWidget(new Logo, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(6);
    auto* app = new QLabel(QStringLiteral("Vemora"));
    app->setObjectName(QStringLiteral("workPlayerAppName"));
    QFont appFont = app->font();
    appFont.setPixelSize(18);
    appFont.setBold(true);
    app->setFont(appFont);
    names->addWidget(app);
    m_name = new KeyText;
    m_name->setObjectName(QStringLiteral("workPlayerName"));
    m_name->setFocusPolicy(Qt::NoFocus);
    m_name->setSubdued(true);
    // The fallback covers a work without param and one whose name is unset; a name that is set but
    // empty is passed on as it is.
    m_name->setContent(m_work.param ? m_work.param->dubbingName.value_or(QStringLiteral("未命名"))
                                    : QStringLiteral("未命名"),
                       QString(), 2);
    names->addWidget(m_name);
    names->addStretch(1);
    headerRow->addLayout(names, 1);
    body->addWidget(header);

    // The script, scrolling in the remaining height.
    auto* textCard = new Card;
    textCard->setObjectName(QStringLiteral("workPlayerText"));
    auto* textLayout = new QVBoxLayout(textCard);
    textLayout->setContentsMargins(4, 8, 4, 8);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* text = new QLabel(m_work.textPreview());
    text->setObjectName(QStringLiteral("workPlayerScript"));
    // Without this QLabel would guess the format, and a script that looks like markup would be
    // rendered as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(10, 0, 10, 0);
    scroll->setWidget(text);
    // Has to come after setWidget(), which switches the background filling of its widget on.
    text->setAutoFillBackground(false); // the card shows through
    textLayout->addWidget(scroll);
    body->addWidget(textCard, 1);

    // Loop, play / pause, volume; then the progress row.
    auto* controls = new Card;
    controls->setObjectName(QStringLiteral("workPlayerControls"));
    auto* controlsColumn = new QVBoxLayout(controls);
    controlsColumn->setContentsMargins(16, 14, 16, 10);
    controlsColumn->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(40);
    row->addStretch(1);
    auto* loop = new IconToggle(QStringLiteral(":/assets/svgs/ic_repeat_one.svg"), QStringLiteral("单曲循环"));
    loop->setObjectName(QStringLiteral("workPlayerLoop"));
    m_loop = loop;
    row->addWidget(m_loop);
    m_play = new PlayPauseButton;
    m_play->setObjectName(QStringLiteral("workPlayerPlay"));
    row->addWidget(m_play);
    auto* volume = new IconToggle(QStringLiteral(":/assets/svgs/ic_player_volume.svg"), QStringLiteral("静音"));
    volume->setObjectName(QStringLiteral("workPlayerVolume"));
    m_volume = volume;
    row->addWidget(m_volume);
    row->addStretch(1);
    controlsColumn->addLayout(row);
    auto* progress = new QHBoxLayout;
    progress->setSpacing(8);
    m_position = new QLabel;
    m_position->setObjectName(QStringLiteral("workPlayerPosition"));
    m_position->setProperty("textRole", QStringLiteral("subdued"));
    m_slider = new SeekSlider;
    m_slider->setObjectName(QStringLiteral("workPlayerSlider"));
    m_slider->setAccessibleName(QStringLiteral("播放进度"));
    m_slider->setRange(0, kSliderSteps);
    m_slider->setFocusPolicy(Qt::StrongFocus);
    m_total = new QLabel;
    m_total->setObjectName(QStringLiteral("workPlayerTotal"));
    m_total->setProperty("textRole", QStringLiteral("subdued"));
    progress->addWidget(m_position);
    progress->addWidget(m_slider, 1);
    progress->addWidget(m_total);
    controlsColumn->addLayout(progress);
    body->addWidget(controls);

    auto* download = new QPushButton(QStringLiteral("下载MP3"));
    download->setObjectName(QStringLiteral("workPlayerDownload"));
    download->setMinimumHeight(44);
    download->setCursor(Qt::PointingHandCursor);
    m_download = download;
    body->addWidget(download);

    connect(m_loop, &QAbstractButton::clicked, this, [this] { m_player->changeLoop(); });
    connect(m_play, &QAbstractButton::clicked, this, &WorkPlayerPage::onPlayTapped);
    connect(m_volume, &QAbstractButton::clicked, this, &WorkPlayerPage::toggleMute);
    connect(m_download, &QAbstractButton::clicked, this, &WorkPlayerPage::downloadMp3);
    // From the press on, m_dragValue overrides the player's progress, so the time label follows
    // the handle while playback goes on.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        m_dragValue = double(m_slider->value()) / kSliderSteps;
        render();
    });
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) {
        m_dragValue = double(value) / kSliderSteps;
        render();
    });
    // m_dragValue stays set here and is cleared by seekTo() once the player has answered; clearing
    // it now would let render() put the handle back at the old progress until then.
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        detach(seekTo(double(m_slider->value()) / kSliderSteps));
    });
    // Keys and clicks on the track move the position without a drag.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        // Drags raise this signal too, but the pressed, moved and released handlers already deal
        // with them.
        if (m_slider->isSliderDown() || action == QAbstractSlider::SliderMove)
            return;
        // Qt emits actionTriggered before the slider's value is updated, so the seek waits for the
        // next event loop pass and then reads the position the action led to.
        QTimer::singleShot(0, this, [this] { seekTo(double(m_slider->sliderPosition()) / kSliderSteps); });
    });
    connect(m_player.get(), &Notifier::stateChanged, this, &WorkPlayerPage::render);
    render();

    // Starts after the first frame.
    QTimer::singleShot(0, this, [self] {
        // The page can be left before this runs; without the m_left test it would start playback
        // after stopAndPop() had already stopped the player.
        if (!self || self->m_left)
            return;
        const QString address = self->audioAddress();
        if (!address.isEmpty()) {
            auto player = self->m_player;
            // The last argument asks for looping on this first play; onPlayTapped() passes the
            // player's current loop flag there instead, so a later choice is kept.
            detach(player->play(address, false, true));
        }
    });
}

WorkPlayerPage::~WorkPlayerPage()
{
    // Closed some other way (the stack replaced): the player still stops.
    if (!m_left) {
        // A destructor can't await, so the stop runs on detached. The volume is reset because the
        // player isn't the page's own: a mute made here would otherwise stay on it.
        detach(m_player->stop());
        m_player->setVolume(1.0);
    }
}

// Empty when there is no param or no URL; both callers take that as nothing to play.
QString WorkPlayerPage::audioAddress() const { return m_work.param ? m_work.param->audioUrl.value_or(QString()) : QString(); }

bool WorkPlayerPage::onBackRequest()
{
    stopAndPop();
    // Reports the request as handled, since stopAndPop() has already taken the page off the
    // router.
    return true;
}

void WorkPlayerPage::stopAndPop()
{
    if (m_left)
        return;
    // Set first, so that a second call returns at once and the destructor doesn't stop the player
    // again.
    m_left = true;
    detach(m_player->stop());
    m_player->setVolume(1.0);
    // Comes last because removal may end the page's life; no member is used after it.
    m_router->remove(this);
}

// The fraction the slider should show: the one being dragged or still being sought if set, else
// the player's progress.
double WorkPlayerPage::sliderValue() const { return m_dragValue ? *m_dragValue : m_player->state().progress(); }

void WorkPlayerPage::render()
{
    const MusicPlayerState& s = m_player->state();
    // The header holds these buttons as QAbstractButton because their classes are local to this
    // file. The casts hold as long as the constructor puts an IconToggle in m_loop and m_volume
    // and a PlayPauseButton in m_play.
    static_cast<IconToggle*>(m_loop)->setLit(s.loop);
    static_cast<IconToggle*>(m_volume)->setLit(!m_muted);
    m_volume->setAccessibleName(m_muted ? QStringLiteral("取消静音") : QStringLiteral("静音"));
    static_cast<PlayPauseButton*>(m_play)->setPlaying(s.isPlaying);
    // While the handle is held down the slider keeps its own position; writing to it would work
    // against the user's drag.
    if (!m_slider->isSliderDown()) {
        // The value comes from the page here, not from the user, so the slider must not announce
        // it as a change.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(int(std::lround(sliderValue() * kSliderSteps)));
    }
    // With a dragged fraction the label previews the target: 200000 ms at 0.25 shows 50000 ms,
    // wherever playback stands.
    const milliseconds shown = m_dragValue
        ? milliseconds(std::llround(double(s.maxDuration.count()) * *m_dragValue))
        : s.curDuration;
    m_position->setText(StringUtils::durationToText(shown));
    m_total->setText(StringUtils::durationToText(s.maxDuration));
}

QString WorkPlayerPage::positionText() const { return m_position->text(); }
QString WorkPlayerPage::totalText() const { return m_total->text(); }
QString WorkPlayerPage::titleText() const { return m_name->text(); }
bool WorkPlayerPage::showsPause() const { return static_cast<PlayPauseButton*>(m_play)->isPlaying(); }

void WorkPlayerPage::onPlayTapped()
{
    if (m_player->state().isPlaying) {
        detach(m_player->pause());
        return;
    }
    const QString address = audioAddress();
    if (!address.isEmpty())
        detach(m_player->play(address, false, m_player->state().loop));
}

void WorkPlayerPage::toggleMute()
{
    if (m_muted) {
        m_player->setVolume(m_savedVolume);
    } else {
        // Read before the volume goes to 0, or there would be nothing to restore: at 0.6 this
        // saves 0.6, and the next toggle sets 0.6 again.
        m_savedVolume = m_player->state().volume;
        m_player->setVolume(0);
    }
    // The flag belongs to the page and not to the player state, so it is flipped before an
    // explicit render() that shows the new icon colour and name.
    m_muted = !m_muted;
    render();
}

QCoro::Task<> WorkPlayerPage::seekTo(double value)
{
    PageGuard self(this, m_router);
    // Its own reference keeps the player alive across the await, even if the page is destroyed
    // meanwhile.
    auto player = m_player;
    // Rounds to whole microseconds first and then to milliseconds: 200000 ms at 0.25 gives
    // 50000000, then a target of 50000 ms.
    const double micros = std::round(double(player->state().maxDuration.count()) * 1000.0 * value);
    const milliseconds target(qint64(std::llround(micros / 1000.0)));
    co_await player->seek(target);
    // The page may have gone during the await, so from here on members are reached only through
    // the guard, once it has passed.
    if (!self.shown())
        co_return;
    self->m_dragValue.reset();
    self->render();
}

void WorkPlayerPage::downloadMp3()
{
    // A work without audio has nothing to offer, so no dialog opens and the tap has no effect.
    if (!m_work.hasAudio())
        return;
    detach(ShareDialog::show(this, m_router->container(), ShareableDubbing::fromWork(m_work)));
}

} // namespace vemora
