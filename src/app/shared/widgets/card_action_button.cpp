/*
 * Paints a button by hand: an icon centred over one line of text. The colours are read from the
 * current theme at each paint, so a repaint is enough to follow a new theme, while the laid-out
 * label is kept between paints.
 */
#include "shared/widgets/card_action_button.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/svg_icon.h"

#include <QPainter>

namespace vemora {

CardActionButton::CardActionButton(const QString& label, QString icon, QSize size, int iconTop, QWidget* parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_iconTop(iconTop)
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(size);
}

void CardActionButton::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred across the width: a button 80 wide has its icon at x = (80 - 22) / 2 = 29.
    const QRect iconRect((width() - 22) / 2, m_iconTop, 22, 22);
    p.drawPixmap(iconRect, renderSvgIcon(m_icon, iconRect.size(), colors.onSurface, devicePixelRatioF()));
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(colors.onSurfaceVariant);
    // Laid out once: a scrolled list repaints its cards often.
    if (m_label.text() != text() || m_labelFont != f) {
        m_label.setText(text());
        m_label.setTextFormat(Qt::PlainText);
        // Lays the text out with the painter's font now, because the centring below reads the
        // label's size.
        m_label.prepare(QTransform(), f);
        m_labelFont = f;
    }
    // The point is the top left corner of the text, not its baseline.
    p.drawStaticText(QPointF((width() - m_label.size().width()) / 2.0, 28), m_label);
}

} // namespace vemora
