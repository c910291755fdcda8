#pragma once

#include <QString>

class QAbstractSlider;

namespace vemora {

// Gives a slider the text assistive technology reads as its value (for a
// player's position, "00:10 / 00:20" rather than a bare number); while the
// text is empty the number is read.
void setSliderValueText(QAbstractSlider* slider, const QString& text);
QString sliderValueText(const QAbstractSlider* slider);

} // namespace vemora
