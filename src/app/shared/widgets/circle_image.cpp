#include "shared/widgets/circle_image.h"

namespace vemora {

CircleImage::CircleImage(const QString& url, double size, QWidget* parent) : CoverImage(QString(), parent)
{
    setObjectName(QStringLiteral("CircleImage"));
    setFixedSize(qRound(size), qRound(size));
    if (!url.isEmpty())
        load(url);
}

QPainterPath CircleImage::clipPath() const
{
    QPainterPath clip;
    clip.addEllipse(QRectF(rect()));
    return clip;
}

} // namespace vemora
