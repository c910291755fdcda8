#pragma once

#include <QPixmap>

#include <functional>

class QPainter;
class QWidget;

namespace vemora {

// The drawing of a small widget kept in a pixmap. A widget floating over a
// scrolled page is repainted at every step, while its own drawing stays the
// same: it is drawn afresh only when its size, its pixel ratio or `key` (what
// else it depends on: state, colours) changes.
class PaintCache {
public:
    // Draws the widget's picture with `painter`; `draw` paints it afresh, onto
    // a transparent pixmap in the widget's coordinates, when needed.
    void paint(const QWidget& widget, QPainter& painter, size_t key, const std::function<void(QPainter&)>& draw);

private:
    QPixmap m_pixmap;
    size_t m_key = 0;
};

} // namespace vemora
