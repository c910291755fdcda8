/*
 * Ties a round button to one audio address in a player it shares with other owners. The button
 * keeps no playing flag of its own: a tap asks the player to play or pause, the player's state
 * change leads to refresh, and both the accessible name and the painted symbol come from
 * showsPlaying.
 */
#include "features/dubbing/widgets/music_list_item.h"
#include "shared/core/detached_task.h"

#include "shared/services/music_player.h"
#include "shared/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vemora {

MusicPlayButton::MusicPlayButton(std::shared_ptr<MusicPlayer> player, QString audioUrl, bool isLocal,
                                 QWidget* parent, int size, int inset)
    : QAbstractButton(parent), m_player(std::move(player)), m_audioUrl(std::move(audioUrl)), m_isLocal(isLocal),
      m_size(size), m_inset(inset)
{
    setObjectName(QStringLiteral("MusicPlayButton"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The size and inset are already set by the initializer list, which sizeHint needs here.
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, &MusicPlayButton::onTapped);
    connect(m_player.get(), &Notifier::stateChanged, this, &MusicPlayButton::refresh);
    refresh();
}

void MusicPlayButton::setAudioUrl(const QString& audioUrl)
{
    m_audioUrl = audioUrl;
    refresh();
}

bool MusicPlayButton::showsPlaying() const
{
    const auto& s = m_player->state();
    return isEnabled() && s.url == m_audioUrl && s.isPlaying;
}

// The inset is counted on both sides, so the defaults give 20 + 2 * 8 = 36 pixels, a larger target
// than the circle.
QSize MusicPlayButton::sizeHint() const { return {m_size + 2 * m_inset, m_size + 2 * m_inset}; }

void MusicPlayButton::refresh()
{
    // Must come before showsPlaying, which reads the enabled state.
    setEnabled(!m_audioUrl.isEmpty());
    setAccessibleName(showsPlaying() ? QStringLiteral("暂停") : QStringLiteral("播放"));
    update();
}

void MusicPlayButton::onTapped()
{
    if (m_audioUrl.isEmpty())
        return;
    if (showsPlaying())
        detach(m_player->pause());
    else
        detach(m_player->play(m_audioUrl, m_isLocal, false));
}

void MusicPlayButton::paintEvent(QPaintEvent*)
{
    // The theme in force when painted, so an open page follows a theme change.
    const ColorScheme& colors = AppTheme::current().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(m_inset, m_inset, m_size, m_size);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? colors.primary : colors.onSurfaceVariant);
    p.drawEllipse(circle);

    // A 14-pixel icon centred in the circle.
    const qreal icon = 14.0 * m_size / 20.0;
    // With the defaults the circle's centre is at 18 and the icon is 14 wide, so the box runs from
    // 11 to 25.
    const QRectF box(circle.center().x() - icon / 2, circle.center().y() - icon / 2, icon, icon);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.onPrimary);
    if (showsPlaying()) {
        // For a 14-pixel icon each bar is 3.08 wide, set 2.8 in from its side of the box.
        const qreal bar = icon * 0.22;
        p.drawRect(QRectF(box.left() + icon * 0.2, box.top() + icon * 0.15, bar, icon * 0.7));
        p.drawRect(QRectF(box.right() - icon * 0.2 - bar, box.top() + icon * 0.15, bar, icon * 0.7));
    } else {
        QPainterPath triangle;
        triangle.moveTo(box.left() + icon * 0.3, box.top() + icon * 0.15);
        triangle.lineTo(box.left() + icon * 0.85, box.center().y());
        triangle.lineTo(box.left() + icon * 0.3, box.bottom() - icon * 0.15);
        triangle.closeSubpath();
        p.drawPath(triangle);
    }
}

} // namespace vemora
