/*
 * Draws a rounded button that looks like a search field, in theme colours or, over a picture, in
 * white on translucent black. Clicks and the pressed state come from QAbstractButton; painting
 * picks the colours first, then draws through m_cache under a key made from them.
 */
#include "features/template/widgets/search_pill.h"

#include "shared/theme/app_theme.h"
#include "shared/theme/focus_ring.h"
#include "shared/widgets/svg_icon.h"

#include <QHashFunctions>
#include <QPainter>
#include <QStaticText>

namespace vemora {

SearchPill::SearchPill(bool overPicture, QWidget* parent) : QAbstractButton(parent), m_overPicture(overPicture)
{
    setObjectName(QStringLiteral("searchPill"));
    setText(QStringLiteral("搜索模板"));
    setAccessibleName(QStringLiteral("搜索模板"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FocusRing::setShape(this, 18); // a pill
    setProperty("focusOnDark", m_overPicture);
}

QSize SearchPill::sizeHint() const { return {240, 36}; }

void SearchPill::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors;
    QColor fill;
    QColor content;
    // Over pure white, alpha 140 leaves a grey of 255 - 140 = 115, and 180 while pressed leaves
    // 75.
    if (m_overPicture) {
        // Dark enough for the white hint over any picture, a white one included.
        fill = QColor(0, 0, 0, isDown() ? 180 : 140);
        content = Qt::white;
    } else {
        fill = colors.surfaceContainerLowest;
        content = colors.onSurfaceVariant;
    }
    const QColor hintColor = m_overPicture ? content : colors.hint;
    QPainter painter(this);
    // Kept as a picture: a scrolled page repaints the pill at every step.
    const size_t key = qHashMulti(0, fill.rgba(), content.rgba(), hintColor.rgba(), text(), font().key());
    m_cache.paint(*this, painter, key, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel on each side: at 240 by 36 the box is 239 by 35, and a radius of
        // 17.5 rounds the ends fully.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const int icon = 18;
        const QRect iconRect(14, (height() - icon) / 2, icon, icon);
        p.drawPixmap(iconRect, renderSvgIcon(QStringLiteral(":/assets/svgs/ic_search_white.svg"), QSize(icon, icon),
                                             content, devicePixelRatioF()));
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(hintColor);
        QStaticText hint(text());
        hint.setTextFormat(Qt::PlainText);
        // Lays the text out in the 14 px font first, because the size used for centring below
        // would otherwise be measured in another font.
        hint.prepare(QTransform(), f);
        // QRect::right() is the last pixel inside, 14 + 18 - 1 = 31, so the hint starts at x = 39.
        p.drawStaticText(QPointF(iconRect.right() + 8, (height() - hint.size().height()) / 2.0), hint);
    });
}

} // namespace vemora
