#pragma once

#include "shared/widgets/circle_image.h"

namespace vemora {

// The 60 x 60 avatar of the profile header: the picture at `url`, or the
// default avatar when there is none; stretched to fill the circle.
class UserIcon : public CircleImage {
    Q_OBJECT
public:
    explicit UserIcon(const QString& url, QWidget* parent = nullptr);
};

} // namespace vemora
