#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace vemora {

// Renders the SVG at `path` into a pixmap of `size` (logical pixels), tinted
// with `color` when it is valid. An unreadable file gives a transparent pixmap.
QPixmap renderSvgIcon(const QString& path, QSize size, const QColor& color = QColor(), qreal dpr = 1.0);

} // namespace vemora
