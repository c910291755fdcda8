/*
 * Keeps a stack of page widgets inside one root view and turns route names and locations into
 * pages on it. A request is looked up among the shell's branches first and then among the plain
 * routes, built into an entry, and either pushed over the current top or put in place of the whole
 * stack. An entry carries a promise that is completed when its page leaves the stack, which is
 * what a pushing coroutine waits for. Back keys and the mouse back button arrive from the root
 * view and are offered to an open dialog, the page, the stack and at last the exit handler. Stack
 * changes end by telling a copy of the observer list and emitting locationChanged.
 */
#include "shared/core/router/app_router.h"
#include "shared/core/router/enter_presses_buttons.h"

#include "shared/widgets/overlay_dialog.h"
#include "utils/logger.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace vemora {

namespace {

// Shared by every router of the process and read when a transition begins, so turning it off does
// not stop one that is running.
bool g_animationsEnabled = true;
constexpr int transitionMs = 300;

// Completes a push with the page's result.
class ResultPromise : public QObject {
    Q_OBJECT
public:
    // Set before the signal goes out, so a push that has not begun to wait yet can see that its
    // page is already closed.
    bool done = false;
    std::any result;
    void complete(std::any value)
    {
        // The first result wins: a page closed with a value keeps it even if a later clean-up
        // completes the promise again with an empty one.
        if (done)
            return;
        done = true;
        result = std::move(value);
        // Resumed on the next turn of the loop, never inside the pop itself.
        QTimer::singleShot(0, this, [this] { emit completed(); });
    }
signals:
    // Carries no value; the waiting push reads result itself once it is resumed.
    void completed();
};

// The view of the root stack: every page fills it, the top one is raised
// and the pages it covers are hidden once it has slid in.
class RouterView : public QWidget {
public:
    explicit RouterView(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(router)
    {
        OverlayDialog::installAccessibility();
        setObjectName(QStringLiteral("RouterView"));
        // A click on a page's empty space takes the focus out of a field;
        // the view itself is no stop of the Tab chain.
        setFocusPolicy(Qt::ClickFocus);
    }
    AppRouter& router() const { return m_router; }

protected:
    // Escape is the system back everywhere in the window: a key press that
    // no widget took reaches either this view (from the pages and their
    // dialogs) or the window itself (from dialogs over the whole window, or
    // with nothing focused), which this view watches.
    bool event(QEvent* event) override
    {
        // The window the view sits in can change with its parent, so the filter is moved along at
        // both events.
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
            watchWindow();
        return QWidget::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Back) {
                m_router.handleBackRequest();
                // Taken here, so the window does not act on the key as well. A key that
                // keyPressEvent() below has accepted does not climb on to the window, so one press
                // gives one back request.
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Pages are in no layout; the view sizes them itself. The routePage mark tells them from
        // its other children.
        for (QObject* child : children()) {
            if (auto* page = qobject_cast<QWidget*>(child); page && page->property("routePage").toBool()) {
                // A page sliding out has its position driven by an animation, and setting the
                // geometry would throw it back to the origin.
                if (!page->property("leaving").toBool())
                    page->setGeometry(rect());
            }
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
            m_router.handleBackRequest();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::BackButton) {
            m_router.handleBackRequest();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    void watchWindow()
    {
        QWidget* top = window();
        // Without a parent the view is its own window, and keyPressEvent() is enough then.
        if (top == m_window || top == this)
            return;
        // One window is watched at a time; a filter left on the old one would make its Escape key
        // go back here.
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = top;
        m_window->installEventFilter(this);
    }

    AppRouter& m_router;
    QPointer<QWidget> m_window;
};

QStringList segmentsOf(const QString& path)
{
    // Empty parts are dropped, so "/a//b/" and "a/b" both give a and b, and "/" gives an empty
    // list.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The pattern and the path need the same number of segments. "/user/:id" takes "/user/42" with id
// = 42, but neither "/user" nor "/user/42/edit".
bool matchPattern(const QString& pattern, const QString& path, QMap<QString, QString>* params)
{
    const QStringList p = segmentsOf(pattern);
    const QStringList s = segmentsOf(path);
    if (p.size() != s.size())
        return false;
    // Collected aside and handed over only when the whole path fits, so a failed try leaves the
    // caller's map untouched.
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i].startsWith(QLatin1Char(':'))) {
            found.insert(p[i].mid(1), QUrl::fromPercentEncoding(s[i].toUtf8()));
        } else if (p[i] != s[i]) {
            return false;
        }
    }
    *params = found;
    return true;
}

} // namespace

// ---------------------------------------------------------------- AppRouter

struct AppRouter::Entry {
    RouteState state;
    Transition transition = Transition::slideRight;
    // Goes null by itself when the widget is destroyed, which is why its readers test it first.
    QPointer<QWidget> page;
    // Shared, because the waiting push keeps the promise after the entry has left the stack.
    std::shared_ptr<ResultPromise> promise = std::make_shared<ResultPromise>();
    // Set by buildShell(); go() looks for it on the bottom entry to switch tabs instead of
    // building the shell again.
    bool isShell = false;
    // Where the keyboard was when another page covered this one.
    QPointer<QWidget> focus;
};

AppRouter::AppRouter(Container& container, QObject* parent) : QObject(parent), m_container(container)
{
    // The way out until another handler is set: close the window around the view. Nothing happens
    // before a view exists.
    m_exitHandler = [this] {
        if (m_view && m_view->window())
            m_view->window()->close();
    };
}

AppRouter::~AppRouter()
{
    // Raised before the view is deleted: a page destroyed in mid-slide takes its animation along,
    // and the destroyed handler set in showOnTop() would otherwise go through the stack that is
    // being taken down.
    m_tearingDown = true;
    // Pushes still waiting are answered with an empty result. They hold the promise themselves, so
    // it outlives the stack.
    for (auto& entry : m_stack)
        entry->promise->complete({});
    if (m_view)
        delete m_view.data();
}

void AppRouter::setAnimationsEnabled(bool enabled) { g_animationsEnabled = enabled; }
bool AppRouter::animationsEnabled() { return g_animationsEnabled; }

void AppRouter::addRoute(RouteDef route) { m_routes.push_back(std::move(route)); }

void AppRouter::setShell(ShellBuilder builder, std::vector<RouteDef> branches)
{
    // A branch is known by its position in this list; match(), buildShell() and goBranch() use the
    // same index.
    m_shellBuilder = std::move(builder);
    m_branches = std::move(branches);
}

void AppRouter::setErrorPageBuilder(PageBuilder builder) { m_errorBuilder = std::move(builder); }

bool AppRouter::hasRoute(const QString& name) const { return findByName(name) != nullptr; }

QStringList AppRouter::routeNames() const
{
    QStringList names;
    for (const auto& b : m_branches)
        names << b.name;
    for (const auto& r : m_routes)
        names << r.name;
    return names;
}

// Branches are searched first, so a name used in both lists means the branch. branchIndex becomes
// -1 for a plain route and is left alone when nothing is found. The pointer leads into the route
// lists and must not be kept across addRoute() or setShell().
const AppRouter::RouteDef* AppRouter::findByName(const QString& name, int* branchIndex) const
{
    for (size_t i = 0; i < m_branches.size(); ++i) {
        if (m_branches[i].name == name) {
            if (branchIndex)
                *branchIndex = static_cast<int>(i);
            return &m_branches[i];
        }
    }
    for (const auto& r : m_routes) {
        if (r.name == name) {
            if (branchIndex)
                *branchIndex = -1;
            return &r;
        }
    }
    return nullptr;
}

// Fills the route's pattern from the arguments: "/user/:id" with id "a b" and the query tab=x
// gives "/user/a%20b?tab=x". An unknown name gives an empty string.
QString AppRouter::locationOf(const QString& name, const RouteArgs& args) const
{
    const RouteDef* def = findByName(name);
    if (!def)
        return {};
    QStringList parts;
    for (const QString& segment : segmentsOf(def->path)) {
        // A parameter missing from args leaves an empty part. segmentsOf() drops it again, so the
        // location no longer fits this pattern when it is matched.
        if (segment.startsWith(QLatin1Char(':')))
            parts << QString::fromUtf8(QUrl::toPercentEncoding(args.pathParameters.value(segment.mid(1))));
        else
            parts << segment;
    }
    QString location = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    if (!args.queryParameters.isEmpty()) {
        // QUrlQuery reads a percent sign in an added value as the start of an escape, so values go
        // in encoded: "50%" becomes "50%25".
        QUrlQuery query;
        for (auto it = args.queryParameters.cbegin(); it != args.queryParameters.cend(); ++it)
            query.addQueryItem(it.key(), QString::fromUtf8(QUrl::toPercentEncoding(it.value())));
        location += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    }
    return location;
}

AppRouter::Match AppRouter::match(const QString& location) const
{
    Match m;
    // The added slash makes "home" and "/home" match alike and keeps a colon in the first segment
    // from being read as the end of a URL scheme.
    const QUrl url(location.startsWith(QLatin1Char('/')) ? location : QLatin1Char('/') + location);
    QString path = url.path();
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m.location = location;
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        m.queryParameters.insert(item.first, item.second);
    // Branches win over plain routes, and within either list the first fitting pattern wins, so a
    // fixed path has to be added before a ":" pattern that would also take it.
    for (size_t i = 0; i < m_branches.size(); ++i) {
        QMap<QString, QString> params;
        if (matchPattern(m_branches[i].path, path, &params)) {
            m.kind = Match::Kind::branch;
            m.route = &m_branches[i];
            m.branch = static_cast<int>(i);
            return m;
        }
    }
    for (const auto& r : m_routes) {
        QMap<QString, QString> params;
        if (matchPattern(r.path, path, &params)) {
            m.kind = Match::Kind::route;
            m.route = &r;
            m.pathParameters = params;
            return m;
        }
    }
    // Nothing fitted: the kind is left as it was constructed and only the location and the query
    // are filled in, enough for buildEntry() to make an error page.
    return m;
}

std::optional<QString> AppRouter::routeNameAt(const QString& location) const
{
    // Matches without building a page, so a location can be asked about before it is opened.
    const Match m = match(location);
    if (m.kind == Match::Kind::none || !m.route)
        return std::nullopt;
    return m.route->name;
}

void AppRouter::addObserver(RouteObserver* observer) { m_observers.push_back(observer); }

void AppRouter::removeObserver(RouteObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

QWidget* AppRouter::createView(QWidget* parent)
{
    // One view for each router: a later call returns the same widget and ignores its parent
    // argument, unless the first view has been destroyed.
    if (!m_view) {
        m_view = new RouterView(*this, parent);
        qApp->installEventFilter(new EnterPressesButtons(m_view));
    }
    return m_view;
}

QWidget* AppRouter::view() const { return m_view; }

AppRouter* AppRouter::showing(const QWidget* widget)
{
    // parentWidget() also leads from a separate window to its owner, so a dialog finds the router
    // through the page it was parented to.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // RouterView declares no Q_OBJECT, so qobject_cast could not tell it from a plain QWidget.
        if (const auto* view = dynamic_cast<const RouterView*>(w))
            return &view->router();
    }
    return nullptr;
}

void AppRouter::start(const QString& platformInitialLocation)
{
    // An empty location, the root and the splash page itself are not worth remembering. Another
    // one, such as "/settings", is put aside while the splash page opens.
    if (!platformInitialLocation.isEmpty() && platformInitialLocation != QLatin1String("/")
        && platformInitialLocation != QLatin1String("/splash"))
        m_deferredInitialLocation = platformInitialLocation;
    go(QStringLiteral("/splash"));
}

std::shared_ptr<AppRouter::Entry> AppRouter::buildError(const QString& location)
{
    auto entry = std::make_shared<Entry>();
    // Only the location is filled in; observers see the route name at its default.
    entry->state.location = location;
    entry->transition = Transition::slideRight;
    if (m_errorBuilder)
        entry->page = m_errorBuilder(*this, entry->state);
    else
        entry->page = new QWidget;
    return entry;
}

std::shared_ptr<AppRouter::Entry> AppRouter::buildShell(int branch)
{
    auto entry = std::make_shared<Entry>();
    entry->isShell = true;
    entry->transition = Transition::none;
    std::vector<ShellNavigation::BranchBuilder> builders;
    std::vector<QString> paths;
    // Each branch gets its own copy of builder and state, so a branch page can be built later
    // without reading m_branches again.
    for (const auto& def : m_branches) {
        RouteState state;
        state.name = def.name;
        state.pathPattern = def.path;
        state.location = def.path;
        const PageBuilder builder = def.builder;
        builders.push_back([this, builder, state]() { return builder(*this, state); });
        paths.push_back(def.path);
    }
    auto* navigation = new ShellNavigation(std::move(builders), std::move(paths));
    // Chosen before the shell is built, so its builder already finds the wanted tab, and before
    // the connection below, so this first choice emits no locationChanged.
    navigation->goBranch(branch);
    m_shellNavigation = navigation;
    entry->page = m_shellBuilder(*this, navigation);
    // The navigation is tied to the shell's page and is destroyed along with it.
    navigation->setParent(entry->page);
    // Switching a tab leaves the stack as it is; this connection is what reports it as a change of
    // location.
    connect(navigation, &ShellNavigation::currentIndexChanged, this, &AppRouter::locationChanged);
    entry->state.pathPattern = navigation->currentPath();
    entry->state.location = navigation->currentPath();
    return entry;
}

std::shared_ptr<AppRouter::Entry> AppRouter::buildEntry(const Match& m, std::any extra,
                                                        const std::optional<QString>&)
{
    if (m.kind == Match::Kind::none || !m.route)
        return buildError(m.location);
    auto entry = std::make_shared<Entry>();
    entry->state.name = m.route->name;
    entry->state.pathPattern = m.route->path;
    entry->state.location = m.location;
    entry->state.extra = std::move(extra);
    entry->state.queryParameters = m.queryParameters;
    entry->state.pathParameters = m.pathParameters;
    entry->transition = m.route->transition;
    // The builder gets the state by this call, so everything above has to be filled in first. A
    // null page is its way to refuse.
    entry->page = m.route->builder(*this, entry->state);
    if (!entry->page) {
        // The route cannot be built from what it was given (a required extra is missing).
        log.w(QStringLiteral("[Router] cannot open ") + m.location + QStringLiteral(": required arguments missing"));
        return buildError(m.location);
    }
    return entry;
}

RouteInfo AppRouter::infoOf(const Entry& entry) const { return {entry.state.name, entry.state.location}; }

std::optional<RouteInfo> AppRouter::infoBelowTop() const
{
    if (m_stack.size() < 2)
        return std::nullopt;
    return infoOf(*m_stack[m_stack.size() - 2]);
}

void AppRouter::showOnTop(Entry& entry, bool animate)
{
    QWidget* page = entry.page;
    if (!page || !m_view)
        return;
    // From here on resizeEvent() keeps the page as large as the view.
    page->setProperty("routePage", true);
    page->setParent(m_view);
    page->setGeometry(m_view->rect());
    // Needed even for a page that was visible before: setParent() hides a widget.
    page->show();
    page->raise();
    // The focus moves at once, not after the transition, so keys typed during the slide reach the
    // new page.
    focusPage(entry);
    if (!animate || !g_animationsEnabled || entry.transition == Transition::none) {
        // Nothing slides over the pages below, so they can go out of sight right away.
        hideCoveredPages();
        return;
    }
    const QRect target = m_view->rect();
    QPropertyAnimation* anim = nullptr;
    if (entry.transition == Transition::fade) {
        auto* effect = new QGraphicsOpacityEffect(page);
        page->setGraphicsEffect(effect);
        anim = new QPropertyAnimation(effect, "opacity", page);
        anim->setDuration(transitionMs);
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        // Without the effect the page is painted directly again instead of through an offscreen
        // image.
        connect(anim, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
    } else {
        // In a view 1000 wide and 700 high, slideRight starts at (1000, 0) and the remaining kind
        // at (0, 700); both end at (0, 0).
        const QPoint start = entry.transition == Transition::slideRight ? QPoint(target.width(), 0)
                                                                        : QPoint(0, target.height());
        anim = new QPropertyAnimation(page, "pos", page);
        anim->setDuration(transitionMs);
        anim->setEasingCurve(QEasingCurve::InOutCubic);
        anim->setStartValue(start);
        anim->setEndValue(QPoint(0, 0));
    }
    // The pages below stay in view while this one slides over them.
    ++m_entering;
    // destroyed is used rather than finished because the animation is a child of the page: if the
    // page is deleted in mid-slide, finished may not come, the count would stay above zero and
    // covered pages would stay visible.
    connect(anim, &QObject::destroyed, this, [this] {
        --m_entering;
        hideCoveredPages();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void AppRouter::hideCoveredPages()
{
    // With two quick pushes the count is 2; the first slide to end brings it to 1 and hides
    // nothing, the second does the hiding.
    if (m_entering > 0 || m_tearingDown)
        return;
    // Written as i + 1 so that an empty stack does not wrap around to a huge unsigned bound. The
    // top page is left out.
    for (size_t i = 0; i + 1 < m_stack.size(); ++i) {
        if (QWidget* page = m_stack[i]->page; page && !page->isHidden())
            page->hide();
    }
}

// To be called before another page takes the focus. Focus outside this page, or none at all,
// leaves the earlier record in place.
void AppRouter::keepFocusOf(Entry& entry)
{
    QWidget* focused = QApplication::focusWidget();
    if (entry.page && focused && entry.page->isAncestorOf(focused))
        entry.focus = focused;
}

void AppRouter::uncover(Entry& entry)
{
    QWidget* page = entry.page;
    if (!page)
        return;
    // hideCoveredPages() may have hidden the page while it was covered.
    page->show();
    focusPage(entry);
}

void AppRouter::focusPage(Entry& entry)
{
    QWidget* page = entry.page;
    if (!page)
        return;
    auto usable = [page](QWidget* w) {
        // isVisibleTo(page) asks only about the part of the tree below the page, so the answer
        // holds even while the page's own parents are hidden.
        return w && page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled();
    };
    // Back where the keyboard was; else on the page's first control.
    if (QWidget* kept = entry.focus; usable(kept)) {
        kept->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The focus chain is a ring through the whole window. The walk ends when it is back at the
    // page, and usable() skips the widgets of other pages on the way.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (usable(w) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // With no control to take it, the page itself gets the focus, so that key presses still climb
    // from it to the root view.
    page->setFocus();
}

// For a page already taken off the stack. It is deleted later on both ways out, at once or after
// its transition.
void AppRouter::animateOut(QWidget* page, Transition transition)
{
    if (!page)
        return;
    if (!g_animationsEnabled || transition == Transition::none || !m_view || !page->isVisible()) {
        page->hide();
        page->deleteLater();
        return;
    }
    // Keeps resizeEvent() from pulling the page back while it slides.
    page->setProperty("leaving", true);
    // Its result is already decided, so it takes no more clicks or keys on the way out.
    page->setEnabled(false);
    page->raise();
    const QRect target = m_view->rect();
    QPropertyAnimation* anim = nullptr;
    if (transition == Transition::fade) {
        auto* effect = new QGraphicsOpacityEffect(page);
        page->setGraphicsEffect(effect);
        anim = new QPropertyAnimation(effect, "opacity", page);
        anim->setStartValue(1.0);
        anim->setEndValue(0.0);
    } else {
        anim = new QPropertyAnimation(page, "pos", page);
        anim->setEasingCurve(QEasingCurve::InOutCubic);
        // Starts where the page is now: one popped while still sliding in, say at x = 400, turns
        // back from 400 instead of jumping to 0.
        anim->setStartValue(page->pos());
        anim->setEndValue(transition == Transition::slideRight ? QPoint(target.width(), 0)
                                                               : QPoint(0, target.height()));
    }
    anim->setDuration(transitionMs);
    connect(anim, &QPropertyAnimation::finished, page, &QObject::deleteLater);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void AppRouter::finish(Entry& entry, std::any result) { entry.promise->complete(std::move(result)); }

// A QCoro task runs up to its first wait as soon as it is called, so the page is on the stack when
// the call returns, even if nobody awaits the result.
QCoro::Task<std::any> AppRouter::pushEntry(std::shared_ptr<Entry> entry)
{
    // Read before the new entry goes on, while back() is still the page about to be covered.
    const std::optional<RouteInfo> previous =
        m_stack.empty() ? std::nullopt : std::optional<RouteInfo>(infoOf(*m_stack.back()));
    if (!m_stack.empty())
        keepFocusOf(*m_stack.back());
    m_stack.push_back(entry);
    showOnTop(*entry, true);
    // Called over a copy, so an observer may add or remove observers from inside the call.
    for (auto* observer : std::vector<RouteObserver*>(m_observers))
        observer->didPush(infoOf(*entry), previous);
    emit locationChanged();
    std::shared_ptr<ResultPromise> promise = entry->promise;
    // While waiting, the coroutine holds the promise alone and does not keep the entry alive.
    entry.reset();
    // An observer or a slot of locationChanged may have closed the page already; then its result
    // is there and no wait is needed.
    if (!promise->done)
        co_await qCoro(promise.get(), &ResultPromise::completed);
    co_return promise->result;
}

QCoro::Task<std::any> AppRouter::push(const QString& name, RouteArgs args)
{
    int branch = -1;
    const RouteDef* def = findByName(name, &branch);
    // An unknown name still opens a page, the error page, and the caller waits for it as for
    // another one.
    if (!def) {
        log.w(QStringLiteral("[Router] no route named ") + name);
        return pushEntry(buildError(QLatin1Char('/') + name));
    }
    // A branch is a tab of the shell and is not stacked: the shell is brought up on it, and the
    // returned task is already finished with an empty result.
    if (branch >= 0) {
        go(def->path);
        return []() -> QCoro::Task<std::any> { co_return std::any{}; }();
    }
    return pushEntry(buildNamed(name, std::move(args)));
}

QCoro::Task<std::any> AppRouter::pushErrorPage(const QString& location)
{
    return pushEntry(buildError(location));
}

QCoro::Task<std::any> AppRouter::pushLocation(const QString& location, std::any extra)
{
    // Follows push(), but by location: a branch switches the tab, anything else is pushed, with an
    // error page where no route fits.
    const Match m = match(location);
    if (m.kind == Match::Kind::branch) {
        go(location);
        return []() -> QCoro::Task<std::any> { co_return std::any{}; }();
    }
    return pushEntry(buildEntry(m, std::move(extra)));
}

std::shared_ptr<AppRouter::Entry> AppRouter::buildNamed(const QString& name, RouteArgs args)
{
    const RouteDef* def = findByName(name);
    if (!def)
        return buildError(QLatin1Char('/') + name);
    // Filled in by hand instead of by match(), so the page gets the parameters just as passed,
    // without being encoded into a location and decoded again. The location is made for display
    // and observers.
    Match m;
    m.kind = Match::Kind::route;
    m.route = def;
    m.pathParameters = args.pathParameters;
    m.queryParameters = args.queryParameters;
    m.location = locationOf(name, args);
    return buildEntry(m, std::move(args.extra));
}

int AppRouter::indexOf(const QWidget* page) const
{
    // Without this test a null pointer would equal the entry of a page that has been destroyed.
    if (!page)
        return -1;
    for (size_t i = 0; i < m_stack.size(); ++i) {
        if (m_stack[i]->page == page)
            return static_cast<int>(i);
    }
    return -1;
}

bool AppRouter::isOnStack(const QWidget* page) const { return indexOf(page) >= 0; }

bool AppRouter::holds(const QWidget* widget) const
{
    // During the router's destruction the answer is no for whatever widget asks, even one whose
    // page has not been deleted yet.
    if (m_tearingDown)
        return false;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (isOnStack(w))
            return true;
    }
    return false;
}

// Takes a page away without a transition. The entry has to be off the stack by now, and the caller
// still has to complete its promise.
void AppRouter::discard(Entry& entry)
{
    if (QWidget* page = entry.page) {
        page->setProperty("routeRemoved", true);
        // Whoever awaits a dialog on the page learns at once that it closed.
        while (OverlayDialog* dialog = OverlayDialog::topmost(page))
            dialog->finish({});
        page->hide();
        page->deleteLater();
    }
}

void AppRouter::replace(const QString& name, RouteArgs args)
{
    int branch = -1;
    findByName(name, &branch);
    // With an empty stack there is nothing to replace, and a branch lives in the shell at the
    // bottom; both cases become a move of the whole stack.
    if (m_stack.empty() || branch >= 0) {
        goNamed(name, std::move(args));
        return;
    }
    replace(m_stack.back()->page, name, std::move(args));
}

// Replaces the page wherever it lies in the stack, so code that took its time can still replace
// its own page after others were pushed over it. False means the page was already gone.
bool AppRouter::replace(QWidget* page, const QString& name, RouteArgs args)
{
    const int index = indexOf(page);
    if (index < 0) {
        log.i(QStringLiteral("[Router] replace by ") + name + QStringLiteral(" skipped: the page is no longer shown"));
        return false;
    }
    int branch = -1;
    findByName(name, &branch);
    if (branch >= 0) {
        goNamed(name, std::move(args));
        return true;
    }
    std::shared_ptr<Entry> entry = buildNamed(name, std::move(args));
    // Building the new page may have changed the stack; look the old one up again.
    const int at = indexOf(page);
    if (at < 0) {
        // The new page was never placed in the view or the stack, so nothing else here would free
        // it.
        if (entry->page)
            entry->page->deleteLater();
        log.i(QStringLiteral("[Router] replace by ") + name + QStringLiteral(" skipped: the page is no longer shown"));
        return false;
    }
    auto old = m_stack[at];
    m_stack[at] = entry;
    const bool onTop = at + 1 == static_cast<int>(m_stack.size());
    if (onTop) {
        showOnTop(*entry, true);
    } else if (QWidget* fresh = entry->page; fresh && m_view) {
        // Under the pages that cover it, without a transition.
        fresh->setProperty("routePage", true);
        // stackUnder() works between siblings, so the page has to be a child of the view before it
        // is ordered below the one above.
        fresh->setParent(m_view);
        fresh->setGeometry(m_view->rect());
        fresh->show(); // built as if on view, then hidden under the pages that cover it
        if (QWidget* above = m_stack[at + 1]->page)
            fresh->stackUnder(above);
        hideCoveredPages();
    }
    discard(*old);
    // The push that opened the old page ends here with an empty result; the new entry has a
    // promise of its own.
    finish(*old, {});
    for (auto* observer : std::vector<RouteObserver*>(m_observers))
        observer->didReplace(infoOf(*entry), infoOf(*old));
    emit locationChanged();
    return true;
}

bool AppRouter::remove(QWidget* page, std::any result)
{
    const int index = indexOf(page);
    if (index < 0) {
        log.i(QStringLiteral("[Router] remove skipped: the page is no longer shown"));
        return false;
    }
    // The view is not left empty: removing the only page is refused, and its push goes on waiting.
    if (m_stack.size() < 2) {
        log.i(QStringLiteral("[Router] remove skipped: the last page stays"));
        return false;
    }
    // On top, the page leaves with its transition. Its dialogs are closed first and popTop() is
    // called directly, because pop() would close one dialog and stop there.
    if (index + 1 == static_cast<int>(m_stack.size())) {
        if (QWidget* top = m_stack.back()->page) {
            while (OverlayDialog* dialog = OverlayDialog::topmost(top))
                dialog->finish({});
        }
        popTop(std::move(result));
        return true;
    }
    auto entry = m_stack[index];
    m_stack.erase(m_stack.begin() + index);
    discard(*entry);
    finish(*entry, std::move(result));
    // Read after the erase: taking index 2 out of four pages reports the page at index 1, and
    // taking out index 0 reports none.
    const std::optional<RouteInfo> below =
        index > 0 ? std::optional<RouteInfo>(infoOf(*m_stack[index - 1])) : std::nullopt;
    for (auto* observer : std::vector<RouteObserver*>(m_observers))
        observer->didRemove(infoOf(*entry), below);
    emit locationChanged();
    return true;
}

void AppRouter::replaceStack(std::shared_ptr<Entry> entry)
{
    // Remove the old pages from the top down, then show the new one alone.
    auto old = std::move(m_stack);
    // A moved-from container holds an unspecified value, so it is emptied before it is used again.
    m_stack.clear();
    m_stack.push_back(entry);
    // The new page is shown before the old ones go, so the view has no empty moment. Observers
    // called below that ask the router already find the new stack.
    showOnTop(*entry, false);
    while (!old.empty()) {
        auto gone = old.back();
        old.pop_back();
        discard(*gone);
        finish(*gone, {});
        // Taken from the old stack: for pages A and B, B is reported as removed above A, then A
        // above nothing, and then the new page as pushed over nothing.
        const std::optional<RouteInfo> below =
            old.empty() ? std::nullopt : std::optional<RouteInfo>(infoOf(*old.back()));
        for (auto* observer : std::vector<RouteObserver*>(m_observers))
            observer->didRemove(infoOf(*gone), below);
    }
    for (auto* observer : std::vector<RouteObserver*>(m_observers))
        observer->didPush(infoOf(*entry), std::nullopt);
    emit locationChanged();
}

void AppRouter::go(const QString& location, std::any extra)
{
    const Match m = match(location);
    if (m.kind == Match::Kind::branch) {
        // The shell is at the bottom: remove what covers it and switch the tab,
        // so the shell and its branches keep their state.
        if (!m_stack.empty() && m_stack.front()->isShell && m_shellNavigation) {
            // Only the shell's entry stays. The pages over it go from the top down without a
            // transition, and their pushes get empty results.
            while (m_stack.size() > 1) {
                auto gone = m_stack.back();
                m_stack.pop_back();
                discard(*gone);
                finish(*gone, {});
                const RouteInfo below = infoOf(*m_stack.back());
                for (auto* observer : std::vector<RouteObserver*>(m_observers))
                    observer->didRemove(infoOf(*gone), below);
            }
            // The tab is switched before uncover() gives out the focus, so the focus goes to a
            // control visible in the new tab.
            m_shellNavigation->goBranch(m.branch);
            uncover(*m_stack.front());
            // infoOf() reads the entry's state, so observers would otherwise be told the location
            // of the tab shown before.
            m_stack.front()->state.location = m_shellNavigation->currentPath();
            m_stack.front()->state.pathPattern = m_shellNavigation->currentPath();
            emit locationChanged();
            return;
        }
        // There is no shell at the bottom yet, so one is built with the wanted tab open.
        replaceStack(buildShell(m.branch));
        return;
    }
    // A location outside the branches takes the whole stack, the shell included; an unknown one
    // leaves the error page as the only page.
    replaceStack(buildEntry(m, std::move(extra)));
}

void AppRouter::goNamed(const QString& name, RouteArgs args)
{
    // Tested here because locationOf() returns an empty string for an unknown name, which match()
    // would read as "/".
    if (!findByName(name)) {
        replaceStack(buildError(QLatin1Char('/') + name));
        return;
    }
    go(locationOf(name, args), std::move(args.extra));
}

bool AppRouter::canPop() const { return m_stack.size() > 1; }

bool AppRouter::pop(std::any result)
{
    if (QWidget* top = topPage()) {
        // An open dialog uses up the pop: it closes with an empty result, the given result is
        // dropped and the page stays. With one dialog open it takes two calls to leave the page.
        if (OverlayDialog* dialog = OverlayDialog::topmost(top)) {
            dialog->finish({});
            return true;
        }
    }
    if (m_stack.size() < 2)
        return false;
    popTop(std::move(result));
    return true;
}

// Needs at least two entries, as the one below becomes the top; pop() and remove() check this.
void AppRouter::popTop(std::any result)
{
    auto entry = m_stack.back();
    m_stack.pop_back();
    if (entry->page)
        entry->page->setProperty("routeRemoved", true);
    // The page leaves the way it came, by its own transition, while uncover() shows the page
    // beneath it.
    animateOut(entry->page, entry->transition);
    uncover(*m_stack.back());
    // The awaiting code does not run here: it is resumed from the event loop, so the observers and
    // locationChanged come first unless one of them runs a loop of its own.
    finish(*entry, std::move(result));
    const RouteInfo popped = infoOf(*entry);
    const std::optional<RouteInfo> now = infoOf(*m_stack.back());
    for (auto* observer : std::vector<RouteObserver*>(m_observers))
        observer->didPop(popped, now);
    emit locationChanged();
}

void AppRouter::handleBackRequest()
{
    if (QWidget* top = topPage()) {
        if (OverlayDialog* dialog = OverlayDialog::topmostOver(top)) {
            // A dialog ends the back request either way, so a page under one that refuses to close
            // does not see it.
            if (dialog->isBackDismissible())
                dialog->finish({});
            else
                dialog->handleBlockedBack();
            return;
        }
    }
    // A page may use the request for itself by returning true. The cast gives null for pages
    // without this interface and for an empty stack.
    if (auto* handler = dynamic_cast<BackRequestHandler*>(topPage())) {
        if (handler->onBackRequest())
            return;
    }
    // pop() fails only when no page is left to go back to, so back on the last page asks to exit.
    if (!pop())
        requestExit();
}

void AppRouter::requestExit()
{
    if (m_exitHandler)
        m_exitHandler();
}

QWidget* AppRouter::topPage() const { return m_stack.empty() ? nullptr : m_stack.back()->page.data(); }

QWidget* AppRouter::pageAt(int index) const
{
    if (index < 0 || index >= depth())
        return nullptr;
    return m_stack[index]->page;
}

QString AppRouter::topRouteText(QString RouteState::*field) const
{
    if (m_stack.empty())
        return {};
    const auto& top = *m_stack.back();
    // Tabs can be switched without passing through go(), so the navigation is asked and not the
    // shell's entry. Its path then serves as both location and pattern, whichever field was
    // requested.
    if (top.isShell && m_shellNavigation)
        return m_shellNavigation->currentPath();
    return top.state.*field;
}

QString AppRouter::currentLocation() const { return topRouteText(&RouteState::location); }

QString AppRouter::currentPathPattern() const { return topRouteText(&RouteState::pathPattern); }

std::optional<QString> AppRouter::currentRouteName() const
{
    if (m_stack.empty())
        return std::nullopt;
    const auto& top = *m_stack.back();
    // The navigation was built from m_branches in order, so its index fits that list.
    if (top.isShell && m_shellNavigation)
        return m_branches.at(m_shellNavigation->currentIndex()).name;
    return top.state.name;
}

namespace {
// The extra as a T, whether it was passed as one or wrapped in a QVariant.
template<typename T>
std::optional<T> extraAs(const std::any& extra)
{
    // any_cast takes the exact type only: a string literal passed as the extra is not found as a
    // QString.
    if (const auto* value = std::any_cast<T>(&extra))
        return *value;
    // Comparing the type first rules out QVariant's own conversions: a QVariant holding the number
    // 5 gives no text, not "5".
    if (const auto* variant = std::any_cast<QVariant>(&extra); variant && variant->typeId() == qMetaTypeId<T>())
        return variant->value<T>();
    return std::nullopt;
}
} // namespace

std::optional<QString> extraText(const std::any& extra) { return extraAs<QString>(extra); }

std::optional<QVariantMap> extraMap(const std::any& extra) { return extraAs<QVariantMap>(extra); }

} // namespace vemora

#include "app_router.moc"
