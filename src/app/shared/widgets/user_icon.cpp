/*
 * Chooses between loading the given picture and drawing the bundled icon, rendered at ratio 2 (120
 * x 120 pixels) for sharpness on dense screens.
 */
#include "shared/widgets/user_icon.h"

#include "shared/widgets/svg_icon.h"

namespace vemora {

UserIcon::UserIcon(const QString& url, QWidget* parent) : CircleImage(QString(), 60, parent)
{
    setObjectName(QStringLiteral("UserIcon"));
    m_stretch = true;
    if (url.isEmpty())
        setPixmap(renderSvgIcon(QStringLiteral(":/assets/svgs/ic_user.svg"), QSize(60, 60), QColor(), 2.0));
    else
        load(url);
}

} // namespace vemora
