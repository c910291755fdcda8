#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace vemora {

class AppRouter;

// What a navigation hands to a route: the extra object, query and path parameters.
struct RouteArgs {
    std::any extra;
    QMap<QString, QString> queryParameters;
    QMap<QString, QString> pathParameters;
};

// The route state a page builder receives.
struct RouteState {
    std::optional<QString> name; // the route's name; absent for the shell and the error page
    QString pathPattern;         // e.g. "/markdown/:name"
    QString location;            // e.g. "/markdown/user_agreement?title=..."
    std::any extra;
    QMap<QString, QString> queryParameters;
    QMap<QString, QString> pathParameters;
};

// A route as the navigator observers see it.
struct RouteInfo {
    std::optional<QString> name;
    QString location;
};

// Observer of the root page stack.
class RouteObserver {
public:
    virtual ~RouteObserver() = default;
    virtual void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous) = 0;
    virtual void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous) = 0;
    virtual void didReplace(const std::optional<RouteInfo>& newRoute, const std::optional<RouteInfo>& oldRoute) = 0;
    virtual void didRemove(const RouteInfo& route, const std::optional<RouteInfo>& previous) = 0;
};

// A page that wants to decide about back requests (Escape, the mouse's back
// button) implements this: true means the request was handled here.
class BackRequestHandler {
public:
    virtual ~BackRequestHandler() = default;
    virtual bool onBackRequest() = 0;
};

// The navigation object of the tab shell: which branch shows, and switching.
class ShellNavigation : public QObject {
    Q_OBJECT
public:
    using BranchBuilder = std::function<QWidget*()>;
    ShellNavigation(std::vector<BranchBuilder> builders, std::vector<QString> paths, QObject* parent = nullptr);

    int currentIndex() const { return m_current; }
    int branchCount() const { return static_cast<int>(m_builders.size()); }
    QString currentPath() const { return m_paths.at(m_current); }
    // Shows branch `index`; a branch is built the first time it shows and kept after.
    void goBranch(int index);
    // The view that shows the current branch (owned by the caller's layout).
    QStackedWidget* branchView();
    // The page of a branch, or null when it was never shown.
    QWidget* branchPage(int index) const;

signals:
    void currentIndexChanged(int index);

private:
    void ensureBuilt(int index);
    std::vector<BranchBuilder> m_builders;
    std::vector<QString> m_paths;
    std::vector<QPointer<QWidget>> m_pages;
    QPointer<QStackedWidget> m_view;
    int m_current = 0;
};

// The one router of the application: named routes with paths, a root page
// stack whose bottom may be the four-branch tab shell, slide transitions,
// observers, and push awaitable for the page's result.
class AppRouter : public QObject {
    Q_OBJECT
public:
    enum class Transition { slideRight, slideBottom, fade, none };

    using PageBuilder = std::function<QWidget*(AppRouter&, const RouteState&)>;
    using ShellBuilder = std::function<QWidget*(AppRouter&, ShellNavigation*)>;

    struct RouteDef {
        QString name;
        QString path;
        Transition transition = Transition::slideRight;
        PageBuilder builder;
    };

    explicit AppRouter(Container& container, QObject* parent = nullptr);
    ~AppRouter() override;

    Container& container() const { return m_container; }

    // Route table.
    void addRoute(RouteDef route);
    // The shell route with its branches, in tab order (one route each).
    void setShell(ShellBuilder builder, std::vector<RouteDef> branches);
    void setErrorPageBuilder(PageBuilder builder);
    bool hasRoute(const QString& name) const;
    QStringList routeNames() const;
    // The path of a named route with its path parameters filled in.
    QString locationOf(const QString& name, const RouteArgs& args = {}) const;

    void addObserver(RouteObserver* observer);
    void removeObserver(RouteObserver* observer);

    // The view that shows the root stack; created once, as a child of `parent`.
    QWidget* createView(QWidget* parent);
    QWidget* view() const;
    // The router whose view `widget` is shown in (on a page or a page's
    // dialog), or null while it is in none.
    static AppRouter* showing(const QWidget* widget);

    // Starts on "/splash". A platform-supplied initial location other than "/"
    // is kept for the splash to go to once start-up has finished, so that the
    // terms and the sign-in check always run first.
    void start(const QString& platformInitialLocation = {});
    std::optional<QString> deferredInitialLocation() const { return m_deferredInitialLocation; }

    // Pushes a named route and completes with the result it was popped with
    // (empty when popped without one, replaced or removed). The default
    // argument is value-initialised, not `= {}`: see tryApiCall.
    QCoro::Task<std::any> push(const QString& name, RouteArgs args = RouteArgs());
    // The name of the route or tab branch `location` matches, if any.
    std::optional<QString> routeNameAt(const QString& location) const;

    // Pushes whatever `location` matches (the error page when nothing does).
    QCoro::Task<std::any> pushLocation(const QString& location, std::any extra = {});
    // Pushes the table's error page for `location` (one that may not be opened).
    QCoro::Task<std::any> pushErrorPage(const QString& location);
    // Replaces the top page by a named route. A page reacting to a notifier or
    // an awaited answer names itself instead (the overload below): by then
    // another page may be on top.
    void replace(const QString& name, RouteArgs args = {});
    // Replaces `page` by a named route where it stands on the root stack; the
    // new page slides in only when it lands on top. A page that is no longer
    // on the stack is left alone (logged): false.
    bool replace(QWidget* page, const QString& name, RouteArgs args = {});
    // Removes `page` from the root stack wherever it stands and completes its
    // push with `result` (a pop when it is on top; dialogs open on it close
    // without a result). A page no longer on the stack, or the last page,
    // stays as it is (logged): false.
    bool remove(QWidget* page, std::any result = {});
    // Whether `page` is still on the root stack (not replaced, popped or removed).
    bool isOnStack(const QWidget* page) const;
    // Whether `widget` is, or sits inside, a page on the root stack (a tab
    // page sits inside the shell); false while the router is being torn down.
    // Pages ask it through their `PageGuard` (page_guard.h).
    bool holds(const QWidget* widget) const;
    // Replaces the whole stack by what `location` matches; a tab location
    // shows the shell on that tab.
    void go(const QString& location, std::any extra = {});
    void goNamed(const QString& name, RouteArgs args = {});
    // Closes the top dialog when one is open, otherwise pops the top page with
    // `result`. False when there is nothing to pop.
    bool pop(std::any result = {});
    bool canPop() const;
    // A back request from the user: the top page may handle it; otherwise pop,
    // and at the bottom of the stack the platform is asked to leave.
    void handleBackRequest();
    // What leaving the application means (default: close the window).
    void setExitHandler(std::function<void()> handler) { m_exitHandler = std::move(handler); }
    void requestExit();

    // The location of the topmost page (for the shell, its current tab's path).
    QString currentLocation() const;
    // The path pattern of the topmost page, e.g. "/markdown/:name".
    QString currentPathPattern() const;
    std::optional<QString> currentRouteName() const;
    QWidget* topPage() const;
    int depth() const { return static_cast<int>(m_stack.size()); }
    QWidget* pageAt(int index) const;
    ShellNavigation* shellNavigation() const { return m_shellNavigation; }
    // True while the router (and with it the application's pages) is being destroyed.
    bool isTearingDown() const { return m_tearingDown; }

    // Transitions are turned off in tests.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

signals:
    void locationChanged();

private:
    struct Match {
        enum class Kind { none, route, branch } kind = Kind::none;
        const RouteDef* route = nullptr;
        int branch = -1;
        QMap<QString, QString> pathParameters;
        QMap<QString, QString> queryParameters;
        QString location;
    };
    struct Entry;

    Match match(const QString& location) const;
    const RouteDef* findByName(const QString& name, int* branchIndex = nullptr) const;
    std::shared_ptr<Entry> buildEntry(const Match& m, std::any extra, const std::optional<QString>& nameOverride = {});
    std::shared_ptr<Entry> buildShell(int branch);
    std::shared_ptr<Entry> buildError(const QString& location);
    QCoro::Task<std::any> pushEntry(std::shared_ptr<Entry> entry);
    std::shared_ptr<Entry> buildNamed(const QString& name, RouteArgs args);
    int indexOf(const QWidget* page) const;
    void popTop(std::any result);
    void discard(Entry& entry);
    void replaceStack(std::shared_ptr<Entry> entry);
    void showOnTop(Entry& entry, bool animate);
    // Hides every page under the top one, unless a page is still sliding in.
    void hideCoveredPages();
    void keepFocusOf(Entry& entry);
    void uncover(Entry& entry);
    void focusPage(Entry& entry);
    void animateOut(QWidget* page, Transition transition);
    void finish(Entry& entry, std::any result);
    RouteInfo infoOf(const Entry& entry) const;
    // A text of the top page's route state; the shell answers with its current tab's path.
    QString topRouteText(QString RouteState::*field) const;
    std::optional<RouteInfo> infoBelowTop() const;

    Container& m_container;
    std::vector<RouteDef> m_routes;
    std::vector<RouteDef> m_branches;
    ShellBuilder m_shellBuilder;
    PageBuilder m_errorBuilder;
    std::vector<RouteObserver*> m_observers;
    std::vector<std::shared_ptr<Entry>> m_stack;
    QPointer<QWidget> m_view;
    QPointer<ShellNavigation> m_shellNavigation;
    std::optional<QString> m_deferredInitialLocation;
    std::function<void()> m_exitHandler;
    bool m_tearingDown = false;
    int m_entering = 0; // transitions of pages coming on top still running
};

// The router of the process, built with the route table.
extern const Provider<AppRouter> routerProvider;

// Helpers for the route table: read an extra of the common shapes.
std::optional<QString> extraText(const std::any& extra);
std::optional<QVariantMap> extraMap(const std::any& extra);

} // namespace vemora
