#pragma once

#include "shared/widgets/cover_image.h"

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

} // namespace vemora
