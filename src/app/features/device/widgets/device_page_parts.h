#pragma once

#include <QString>

class QScrollArea;
class QStackedWidget;
class QWidget;

namespace vemora {

class AppRouter;

// Lays out `page` as the device pages are: an app bar titled `title` whose
// back arrow takes the page off `router`, over `stack` (a new one when none
// is given), which fills the rest.
QStackedWidget* addBarAndStack(QWidget* page, AppRouter* router, const QString& title, QStackedWidget* stack = nullptr);

// A frameless, vertically scrolling area that shows the page behind it. With
// an `accessibleName` it is named and takes no keyboard focus itself: its
// entries take the keyboard and it follows them. With a `maxHeight` it grows
// with its content up to that height and scrolls beyond it.
QScrollArea* plainScrollArea(const QString& accessibleName = {}, int maxHeight = 0);

// A view with only a centred spinner.
QWidget* spinnerView();

} // namespace vemora
