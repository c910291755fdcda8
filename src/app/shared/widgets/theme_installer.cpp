#include "shared/widgets/theme_installer.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/focus_style.h"

#include <QApplication>
#include <QWidget>

namespace vemora {

void installTheme(const ThemeData& theme)
{
    AppTheme::setCurrent(theme);
    if (!qApp)
        return;
    FocusStyle::install();
    QApplication::setPalette(theme.palette);
    // Re-polishes every widget; the ones whose colours are painted from
    // AppTheme::current() repaint below.
    qApp->setStyleSheet(theme.styleSheet);
    const auto widgets = QApplication::allWidgets();
    for (QWidget* w : widgets)
        w->update();
}

} // namespace vemora
