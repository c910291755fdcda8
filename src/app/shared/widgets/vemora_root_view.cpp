/*
 * Builds the application's root widget and keeps its look in step with the theme mode. The
 * platform's darkness is sampled and the localisations installed before any theme goes on; then
 * the router's view becomes the content, the toast host is created after it, and the router starts
 * last. Later theme-mode notifications re-enter applyTheme, which settles on light or dark and
 * returns early when the brightness is unchanged.
 */
#include "shared/widgets/vemora_root_view.h"

#include "features/profile/providers/profile_provider.h"
#include "generated/l10n.h"
#include "resources/app_resources.h"
#include "shared/core/global_navigator.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/router_global_navigator.h"
#include "shared/providers/container.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/theme_mode_notifier.h"
#include "shared/widgets/app_scroll_behavior.h"
#include "shared/widgets/theme_installer.h"
#include "shared/widgets/toast.h"
#include "utils/logger.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStackedLayout>

namespace vemora {

namespace {

// The initialiser runs on the first call and its result is kept for the process, so that first
// call has to come before installTheme; afterwards the palette could reflect our own theme.
bool& platformDarkFlag()
{
    static bool dark = [] {
        const QByteArray gtkTheme = qgetenv("GTK_THEME");
        if (gtkTheme.toLower().contains("dark"))
            return true;
        // Lightness runs from 0 to 255: a window colour of #202020 gives 32 and counts as dark,
        // #f0f0f0 gives 240 and counts as light.
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    }();
    return dark;
}

void installLocalisations()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The platform's locale when it is one of ours, otherwise the first supported one.
    const QLocale system = QLocale::system();
    const QLocale chosen = S::isSupported(system) ? system : QLocale(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chosen);
    S::load(chosen);
    // installTranslator does not take ownership, so qApp is the parent that keeps the translator
    // alive beyond this view.
    if (chosen.language() == QLocale::Chinese)
        QCoreApplication::installTranslator(new ChineseCupertinoLocalizations(qApp));
}

} // namespace

bool Vemora::platformIsDark() { return platformDarkFlag(); }

Vemora::Vemora(Container& container, QWidget* parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("Vemora"));
    initAppResources();
    // Called only for its side effect of taking the sample before applyTheme runs below.
    platformDarkFlag();
    installLocalisations();
    AppScrollBehavior::install();
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    auto themeMode = container.read(themeModeProvider);
    connect(themeMode.get(), &Notifier::stateChanged, this, &Vemora::applyTheme);
    applyTheme();

    auto router = container.read(routerProvider);
    // The backend road opens the sign-in and binding pages through the router.
    container.overrideWith(globalNavigatorProvider, [](Container& c) {
        return std::make_shared<RouterGlobalNavigator>(*c.read(routerProvider));
    });
    installProfileRefresh(container);
    setContent(router->createView(this));
    m_toastHost = new ToastHost(this);
    router->start();
}

void Vemora::applyTheme()
{
    const ThemeMode mode = m_container.read(themeModeProvider)->state();
    const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && platformIsDark());
    const ThemeData theme = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
    // Only the brightness is compared. m_themeApplied lets the first call through even when the
    // current theme already has the wanted brightness.
    if (theme.dark == AppTheme::current().dark && m_themeApplied)
        return;
    // A theme change cross-fades from the old look over 200 ms.
    if (m_themeApplied && isVisible() && AppRouter::animationsEnabled()) {
        // The snapshot must be grabbed before installTheme below, so the label shows the old look
        // while the new one appears underneath.
        auto* previous = new QLabel(this);
        previous->setPixmap(grab());
        previous->setGeometry(rect());
        auto* effect = new QGraphicsOpacityEffect(previous);
        previous->setGraphicsEffect(effect);
        previous->show();
        previous->raise();
        auto* fade = new QPropertyAnimation(effect, "opacity", previous);
        fade->setDuration(200);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        // Deleting the label also deletes the effect, which is its child.
        connect(fade, &QPropertyAnimation::finished, previous, &QObject::deleteLater);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_themeApplied = true;
    installTheme(theme);
}

// A null page leaves the stack without content. The old page goes through deleteLater, so it may
// still be running one of its own handlers when it is replaced.
void Vemora::setContent(QWidget* page)
{
    if (m_content) {
        m_stack->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = page;
    if (page) {
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
    }
}

void Vemora::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const qreal dpr = devicePixelRatioF();
    // The casts drop fractions: 401 logical pixels at a ratio of 1.5 are logged as 601.
    log.d(QStringLiteral("[Screen] logical: %1x%2dp  physical: %3x%4px  dpr: %5")
              .arg(width())
              .arg(height())
              .arg(static_cast<int>(width() * dpr))
              .arg(static_cast<int>(height() * dpr))
              .arg(dpr, 0, 'f', 2));
}

} // namespace vemora
