/*
 * Looks up a product's name, picture and colour by vendor and product id, and paints its icon. An
 * id pair absent from the table gets the generic entry, and a picture that is absent or fails to
 * load is replaced by a drawn tile, so a caller has something to show in either case.
 */
#include "features/device/models/device_product_config.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace vemora {

namespace {

// Built on the first call and kept for the life of the program. The vendor id fills the upper 16
// bits of the key and the product id the lower 16: 0x05D6 and 0x03E8 give 0x05D603E8.
const QHash<quint32, DeviceProductConfig>& configs()
{
    static const QHash<quint32, DeviceProductConfig> table{
        {(quint32(0x05D6) << 16) | 0x03E8,
         DeviceProductConfig{QStringLiteral("Lumbix（V1）"), QStringLiteral(":/assets/images/ic_product_lumbix.png"),
                             DeviceProductConfig::Icon::bluetoothAudio, QColor::fromRgba(0xFF2196F3)}},
    };
    return table;
}

// The Bluetooth rune with two sound waves beside it, in a 24-unit box.
void paintBluetoothAudio(QPainter& painter, const QRectF& box, const QColor& color)
{
    painter.save();
    // Moving before scaling keeps the offset in the caller's units; the other order would multiply
    // it by the scale.
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(bluetoothRunePath(5.5, 10.5, 15.5));
    // Qt counts arc angles in sixteenths of a degree from three o'clock, so both arcs run from -60
    // to +60 degrees and bulge to the right, away from the rune.
    painter.drawArc(QRectF(15.5, 9, 4, 6), -60 * 16, 120 * 16);
    painter.drawArc(QRectF(16, 6.5, 6, 11), -60 * 16, 120 * 16);
    painter.restore();
}

} // namespace

// One unbroken stroke: down across to the lower right, to the foot, up the whole upright, then out
// to the upper right and back across to the lower left.
QPainterPath bluetoothRunePath(qreal left, qreal middle, qreal right)
{
    QPainterPath rune;
    rune.moveTo(left, 7.5);
    rune.lineTo(right, 16.5);
    rune.lineTo(middle, 21);
    rune.lineTo(middle, 3);
    rune.lineTo(right, 7.5);
    rune.lineTo(left, 16.5);
    return rune;
}

DeviceProductConfig DeviceProductConfig::fallback()
{
    return DeviceProductConfig{QStringLiteral("蓝牙设备"), std::nullopt, Icon::bluetoothAudio,
                               QColor::fromRgba(0xFF607D8B)};
}

DeviceProductConfig DeviceProductConfig::getByVidPid(int vid, int pid)
{
    const quint32 key = (quint32(vid) << 16) | quint32(pid & 0xFFFF);
    // A product id wider than 16 bits, or a negative one, is turned away here. Masking alone would
    // let 0x103E8 pass for 0x03E8.
    if ((pid & ~0xFFFF) == 0) {
        const auto it = configs().constFind(key);
        if (it != configs().constEnd())
            return *it;
    }
    return fallback();
}

QPixmap DeviceProductConfig::buildIcon(qreal dpr) const
{
    // The image is sized in device pixels: a ratio of 1.25 gives 75. The painter is scaled by the
    // same ratio, so the drawing below stays in 60-unit coordinates.
    const int px = qRound(iconSize * dpr);
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted to a pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(dpr, dpr);
        const QRectF square(0, 0, iconSize, iconSize);
        QPainterPath rounded;
        rounded.addRoundedRect(square, 12, 12);
        QImage picture;
        if (imageAsset)
            picture.load(*imageAsset);
        if (!picture.isNull()) {
            painter.setClipPath(rounded);
            // Cover: scale the shorter side to the square and centre the rest.
            const QSizeF scaled = QSizeF(picture.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
            // A 120 x 80 picture scales to 90 x 60, so the target starts at x = 30 - 45 = -15 and
            // y = 0. The clip path cuts off the 15 units that stick out on either side.
            const QRectF target(square.center().x() - scaled.width() / 2, square.center().y() - scaled.height() / 2,
                                scaled.width(), scaled.height());
            painter.drawImage(target, picture);
        } else {
            QColor tile = color;
            // The alpha is changed on a copy, since the glyph is drawn in the unchanged colour.
            tile.setAlphaF(0.1);
            painter.fillPath(rounded, tile);
            const qreal glyph = 36;
            // (60 - 36) / 2 leaves a margin of 12 around the glyph.
            paintBluetoothAudio(painter,
                                QRectF((iconSize - glyph) / 2, (iconSize - glyph) / 2, glyph, glyph), color);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Without the ratio, a 120-pixel image made for a ratio of 2 would be laid out at 120 units
    // instead of 60.
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

} // namespace vemora
