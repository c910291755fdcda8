#pragma once

class QAbstractButton;

namespace vemora {

// How assistive technology reads buttons whose look is painted or built from
// child views.
namespace AccessibleButton {

// Reads `button` as one object, named by its accessible name (or its text)
// and described by its accessible description: the labels and pictures
// inside it say the same and are left out; controls inside it stay. Call it
// as the button is built, before anything has read it.
void readAsOne(QAbstractButton* button);

// Reads `button` as one of a set of which one is selected, and as that one
// when `selected`. Call it as the button is built; later calls tell the
// change.
void setSelected(QAbstractButton* button, bool selected);

} // namespace AccessibleButton

} // namespace vemora
