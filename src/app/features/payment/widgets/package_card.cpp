/*
 * Paints a selectable price card in layers, each covering the one before: background, bottom
 * strip, prices, selection border, tag pill. The geometry derives from cardRect(), which leaves
 * room above the card for the pill and also limits where clicks count.
 */
#include "features/payment/widgets/package_card.h"

#include "shared/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vemora {

PackageCard::PackageCard(DubbingPackageConfig package, QWidget* parent)
    : QAbstractButton(parent), m_package(std::move(package))
{
    setObjectName(QStringLiteral("packageCard"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The two price texts are filled in by one call, and the count then takes the remaining %3.
    setText(QStringLiteral("￥%1，%2元/条，共%3条").arg(m_package.iapPriceYuan(), m_package.iapUnitPrice()).arg(m_package.count));
    setAccessibleName((m_package.tag.isEmpty() ? QString() : m_package.tag + QStringLiteral("，")) + text());
    setAccessibleDescription(m_package.name);
}

// hitButton() tests against this rectangle too, so a click on the part of the pill above the card
// does not select it.
QRect PackageCard::cardRect() const { return rect().adjusted(0, kTagOverhang, 0, 0); }

void PackageCard::paintEvent(QPaintEvent*)
{
    const ColorScheme& c = AppTheme::current().colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 px because the 2 px selection border is centred on this outline and would
    // otherwise be cut off at the widget's edge.
    const QRectF card = QRectF(cardRect()).adjusted(1, 1, -1, -1);
    const qreal radius = 12;
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    p.fillPath(shape, c.surfaceContainerHigh);

    // The strip along the bottom: "共N条".
    const qreal stripHeight = qMax<qreal>(28, card.height() * 0.22);
    // A card 148 px high gets a strip of about 32.6 px; below roughly 127 px the minimum of 28
    // applies.
    QPainterPath strip;
    strip.addRect(QRectF(card.left(), card.bottom() - stripHeight, card.width(), stripHeight));
    // Solid brand red on the chosen card; a pale tint of it on the others,
    // whose text turns to a deep red where white would not read.
    QColor stripColor = c.primary;
    if (!isChecked()) {
        const QColor& under = c.surfaceContainerHigh;
        const double a = 0.45;
        // Moves each channel 45% of the way from the surface to the brand colour: from 0.9 towards
        // 0.5 gives 0.72.
        stripColor = QColor::fromRgbF(under.redF() + (c.primary.redF() - under.redF()) * a,
                                      under.greenF() + (c.primary.greenF() - under.greenF()) * a,
                                      under.blueF() + (c.primary.blueF() - under.blueF()) * a);
    }
    // Intersecting with the card's shape keeps the strip inside the rounded bottom corners.
    p.fillPath(shape.intersected(strip), stripColor);
    QFont font = this->font();
    font.setPixelSize(13);
    p.setFont(font);
    QColor stripText = Qt::white;
    // 4.5 is the WCAG minimum contrast for normal text; white stays wherever it reaches that.
    if (contrastRatio(stripText, stripColor) < 4.5)
        stripText = readableOn(c.primaryText, stripColor);
    p.setPen(stripText);
    const QRectF stripRect(card.left(), card.bottom() - stripHeight, card.width(), stripHeight);
    p.drawText(stripRect, Qt::AlignCenter, QStringLiteral("共%1条").arg(m_package.count));

    const QRectF upper(card.left() + 6, card.top(), card.width() - 12, card.height() - stripHeight);
    // The price scales with the card: 148 px wide gives 26 px text, held between 18 and 28.
    font.setPixelSize(qBound(18, int(card.width() / 5.5), 28));
    font.setBold(true);
    p.setFont(font);
    p.setPen(c.primaryText); // the brand red reads on the dark card only lightened
    const QFontMetrics big(font);
    const QRectF priceRect(upper.left(), upper.top() + upper.height() * 0.22, upper.width(), big.height());
    p.drawText(priceRect, Qt::AlignHCenter | Qt::AlignTop,
               big.elidedText(QStringLiteral("￥") + m_package.iapPriceYuan(), Qt::ElideRight, int(upper.width())));
    font.setBold(false);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRectF(upper.left(), priceRect.bottom() + 6, upper.width(), QFontMetrics(font).height()),
               Qt::AlignHCenter | Qt::AlignTop, m_package.iapUnitPrice() + QStringLiteral("元/条"));

    // Drawn after the strip, which would otherwise cover the lower part of the border.
    if (isChecked()) {
        QPen border(c.primary, 2);
        p.setPen(border);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card, radius, radius);
    }

    if (!m_package.tag.isEmpty()) {
        font.setPixelSize(11);
        p.setFont(font);
        const QFontMetrics fm(font);
        // The text is capped at 20 px less than the card, so with its 16 px of padding the pill
        // stays narrower than the card.
        const int textWidth = qMin(fm.horizontalAdvance(m_package.tag), int(card.width()) - 20);
        // Twice the overhang high and starting at 0, the pill is centred on the top edge of
        // cardRect(); the overhang as radius makes its ends half circles.
        const QRectF pill(card.center().x() - textWidth / 2.0 - 8, 0, textWidth + 16, 2.0 * kTagOverhang);
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        p.drawRoundedRect(pill, kTagOverhang, kTagOverhang);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, fm.elidedText(m_package.tag, Qt::ElideRight, textWidth));
    }
}

} // namespace vemora
