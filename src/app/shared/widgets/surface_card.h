#pragma once

#include "shared/theme/app_theme.h"

#include <QWidget>

namespace vemora {

// A rounded card (12 px corners) in one of the theme's surface colours (the
// raised one unless told), for the parts of a page that sit apart from its
// background.
class SurfaceCard : public QWidget {
public:
    explicit SurfaceCard(QWidget* parent = nullptr, QColor ColorScheme::*fill = &ColorScheme::surfaceContainerHigh);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor ColorScheme::*m_fill;
};

} // namespace vemora
