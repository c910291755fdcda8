#pragma once

#include <QPainterPath>
#include <QWidget>

namespace vemora {

// The placeholder look of content that is still loading: grey bones in the
// shape of the content with a light band sweeping across (shimmer).
namespace skeleton {
// Fills `bones` in the theme's placeholder colour with the band at `phase` (0..1) across `area`.
void paint(QPainter& painter, const QPainterPath& bones, const QRectF& area, double phase);
// A bone for a line of text: a rounded bar as wide as `text` in `font`.
QPainterPath textBone(const QString& text, const QFont& font, const QPointF& topLeft);
} // namespace skeleton

// A view that paints the bones its subclass describes and animates the shimmer
// while it is shown.
class SkeletonView : public QWidget {
    Q_OBJECT
public:
    explicit SkeletonView(QWidget* parent = nullptr);
    double phase() const { return m_phase; }

protected:
    virtual QPainterPath bones() const = 0;
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    int m_timer = 0;
    double m_phase = 0;
};

} // namespace vemora
