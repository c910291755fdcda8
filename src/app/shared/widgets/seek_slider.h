#pragma once

#include <QSlider>

namespace vemora {

// A horizontal slider for a play position. A press on the track moves the
// thumb there and starts dragging it, as a finger on a touch screen does,
// instead of stepping a page towards the press and repeating while held.
class SeekSlider : public QSlider {
    Q_OBJECT
public:
    explicit SeekSlider(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace vemora
