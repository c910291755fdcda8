#pragma once

#include "shared/widgets/cover_image.h"

class QPainter;

namespace vemora {

// A picture from the network, scaled to cover a square and clipped to a
// circle, through the cached loader of CoverImage.
class CircleImage : public CoverImage {
    Q_OBJECT
public:
    CircleImage(const QString& url, double size, QWidget* parent = nullptr);

protected:
    QPainterPath clipPath() const override;
};

// The one picture of a person without an avatar (none given, still loading
// or failed), the same on every page: a person icon at half the size on a
// neutral circle.
void paintPersonAvatar(QPainter& painter, const QRectF& circle, qreal devicePixelRatio);

// That picture as a view of its own, `size` across.
class PersonAvatar : public QWidget {
    Q_OBJECT
public:
    explicit PersonAvatar(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace vemora
