#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QString>

#include <optional>

namespace vemora {

// A known voice-box model: its name and picture by vendor and product id.
struct DeviceProductConfig {
    enum class Icon { bluetoothAudio };

    QString name;
    std::optional<QString> imageAsset; // resource path of the model picture
    Icon icon = Icon::bluetoothAudio;
    QColor color;                      // ARGB

    // The model for `vid << 16 | pid`, or the generic one.
    static DeviceProductConfig getByVidPid(int vid, int pid);
    static DeviceProductConfig fallback();

    // The 60 x 60 picture: the model picture covering the square with rounded
    // corners; without one, a rounded tile in `color` at 10 % with the icon at
    // 36 px in `color`.
    QPixmap buildIcon(qreal devicePixelRatio = 1.0) const;

    static constexpr int iconSize = 60;
};

// The Bluetooth rune in a 24-unit box, from y 3 to 21: its upright at
// `middle`, its arms reaching from `left` to `right`.
QPainterPath bluetoothRunePath(qreal left, qreal middle, qreal right);

} // namespace vemora
