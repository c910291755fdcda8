/*
 * Paints and sizes a button from its icon, text, layout and tone. The setters only store a value
 * and ask for a repaint; the look is worked out in paintEvent, which reads the theme and the
 * enabled state afresh. Busy mode runs through three methods: setBusy starts a timer, timerEvent
 * advances an angle, and paintEvent draws an arc at that angle in place of the icon.
 */
#include "features/dubbing/widgets/icon_text_button.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/svg_icon.h"

#include <QPainter>
#include <QTimerEvent>

namespace vemora {

IconTextButton::IconTextButton(const QString& iconPath, const QString& text, Layout layout, int iconSize,
                               QWidget* parent)
    : QAbstractButton(parent), m_iconPath(iconPath), m_layout(layout), m_iconSize(iconSize)
{
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void IconTextButton::setIconPath(const QString& path)
{
    if (path == m_iconPath)
        return;
    m_iconPath = path;
    update();
}

void IconTextButton::setTone(Tone tone)
{
    m_tone = tone;
    update();
}

void IconTextButton::setFadeWhenDisabled(bool fade)
{
    m_fade = fade;
    update();
}

void IconTextButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    setAttribute(Qt::WA_TransparentForMouseEvents, busy);
    // The timer id doubles as the running flag, with 0 for no timer, so it must go back to 0 once
    // the timer is killed.
    if (busy && m_spinTimer == 0)
        m_spinTimer = startTimer(50);
    else if (!busy && m_spinTimer != 0) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
    update();
}

void IconTextButton::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_spinTimer) {
        // 30 degrees every 50 ms makes a full turn in 12 ticks, about 600 ms; after 330 the angle
        // wraps to 0.
        m_angle = (m_angle + 30) % 360;
        update();
        return;
    }
    // The button's own timers, such as the one that ends an animated click
    // (the keyboard's and assistive tools' press).
    QAbstractButton::timerEvent(event);
}

QSize IconTextButton::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const int textWidth = fm.horizontalAdvance(text());
    // Icon 24 with text 40 wide and 16 high gives 48 by 48: max(24, 40) + 8 and 24 + 4 + 16 + 4.
    if (m_layout == Layout::vertical)
        return {std::max(m_iconSize, textWidth) + 8, m_iconSize + 4 + fm.height() + 4};
    return {m_iconSize + 4 + textWidth + 12, std::max(m_iconSize, fm.height()) + 12};
}

void IconTextButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& colors = AppTheme::current().colors;
    QColor color = m_tone == Tone::accent ? colors.primaryText
                   : m_tone == Tone::onPrimary ? colors.onPrimary
                                               : colors.onSurface;
    if (!isEnabled()) {
        if (m_fade)
            p.setOpacity(0.45);
        else
            color = colors.outline;
    }
    const QFontMetrics fm = fontMetrics();
    QRect iconRect;
    QRect textRect;
    if (m_layout == Layout::vertical) {
        const int top = (height() - (m_iconSize + 4 + fm.height())) / 2;
        iconRect = QRect((width() - m_iconSize) / 2, top, m_iconSize, m_iconSize);
        textRect = QRect(0, iconRect.bottom() + 4, width(), fm.height());
    } else {
        const int total = m_iconSize + 4 + fm.horizontalAdvance(text());
        const int left = (width() - total) / 2;
        iconRect = QRect(left, (height() - m_iconSize) / 2, m_iconSize, m_iconSize);
        // QRect::right() is left + width - 1, so adding 5 leaves the 4-pixel gap counted in total.
        textRect = QRect(iconRect.right() + 5, 0, width() - iconRect.right() - 5, height());
    }
    if (m_busy) {
        QPen pen(color, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt takes arc angles in sixteenths of a degree, counterclockwise when positive, so the
        // negated start turns the arc clockwise. The inset keeps the 2-pixel pen inside the icon's
        // square.
        p.drawArc(iconRect.adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    } else if (!m_iconPath.isEmpty()) {
        p.drawPixmap(iconRect, renderSvgIcon(m_iconPath, iconRect.size(), color, devicePixelRatioF()));
    }
    p.setPen(color);
    p.drawText(textRect, (m_layout == Layout::vertical ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, text());
}

} // namespace vemora
