#pragma once

#include <QWidget>

namespace vemora {

// A rounded card (12 px corners) in the theme's raised surface colour, for
// the parts of a page that sit apart from its background.
class SurfaceCard : public QWidget {
public:
    explicit SurfaceCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vemora
