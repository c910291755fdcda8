/*
 * Declares a spinning indicator that animates itself while visible; its size is fixed at
 * construction, its colour can change later.
 */
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace vemora {

// A circular progress indicator in the theme's primary colour.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 36, double stroke = 4.0, QWidget* parent = nullptr);
    void setColor(const QColor& color) { m_color = color; update(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* m_timer = nullptr;
    // Invalid until set, which means the theme's primary colour is looked up at each paint.
    QColor m_color;
    double m_stroke;
    int m_angle = 0;
};

} // namespace vemora
