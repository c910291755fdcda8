/*
 * Frames the application's main pages: the branch view of ShellNavigation fills the window, with a
 * notched tab bar and a round centre button laid over its lower edge. Taps run through
 * onTabTapped, which may send the user to sign in; otherwise the navigation changes branch and its
 * signal moves the highlight. The first show schedules the popups and the upgrade check, once per
 * shell. Leaving takes two back requests within a time window, tracked by m_leaveFlag and
 * m_leaveTimer.
 */
#include "shared/pages/main_shell.h"

#include "shared/core/detached_task.h"
#include "shared/theme/focus_ring.h"
#include "shared/widgets/accessible_factory.h"
#include "features/auth/providers/auth_provider.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/start_login.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/svg_icon.h"
#include "shared/services/toast_service.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vemora {

namespace {

constexpr int barHeight = 60;
// Half of the button rises above the bar, so the bar widget is 60 + 28 = 88 high, and the notch
// has a radius of 28 + 6 = 34.
constexpr int centreDiameter = 56;
constexpr int notchMargin = 6;

struct TabItem {
    QString label;
    QString icon;
};

// The position here is the index given to goBranch, and onTabTapped asks for a sign-in at 1 and 2;
// a new order must be matched there and in the branches.
const TabItem tabItems[] = {
    {QStringLiteral("首页"), QStringLiteral(":/assets/svgs/ic_tab_home.svg")},
    {QStringLiteral("作品"), QStringLiteral(":/assets/svgs/ic_tab_works.svg")},
    {QStringLiteral("设备"), QStringLiteral(":/assets/svgs/ic_tab_device.svg")},
    {QStringLiteral("我的"), QStringLiteral(":/assets/svgs/ic_tab_profile.svg")},
};

// One tab item: an icon above its label; the whole area reacts to taps. A
// button, so it takes the keyboard (Space presses it) and a place in the tab
// order.
class BottomItem : public QAbstractButton {
    Q_OBJECT
public:
    BottomItem(int index, const TabItem& item, std::function<void(int)> onTap) : m_index(index), m_item(item)
    {
        setObjectName(QStringLiteral("tabItem%1").arg(index));
        setText(item.label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus); // a tap switches tabs without leaving a focus ring
        setMinimumHeight(barHeight);
        connect(this, &QAbstractButton::clicked, this, [this, onTap = std::move(onTap)] { onTap(m_index); });
    }
    // Returns early when nothing changes, so that assistive technology hears of real changes only.
    // m_selected is set before the event goes out, because a listener may answer it by asking
    // state() for the new value.
    void setSelected(bool selected)
    {
        if (m_selected == selected)
            return;
        m_selected = selected;
        update();
        QAccessible::State changed;
        // Marks which state changed, not its new value, so it is true for a deselection too.
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& colors = AppTheme::current().colors;
        const QColor color = m_selected ? colors.primaryText : colors.onSurfaceVariant;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int icon = 24;
        const QRect iconRect((width() - icon) / 2, 9, icon, icon);
        p.drawPixmap(iconRect, renderSvgIcon(m_item.icon, QSize(icon, icon), color, devicePixelRatioF()));
        QFont font = p.font();
        font.setPixelSize(11);
        p.setFont(font);
        p.setPen(color);
        // The icon covers y 9 to 32, so the label's box starts at 36 and ends within the 60 of the
        // item's minimum height.
        p.drawText(QRect(0, iconRect.bottom() + 4, width(), 16), Qt::AlignHCenter | Qt::AlignTop, m_item.label);
    }

private:
    int m_index;
    TabItem m_item;
    bool m_selected = false;
};

// A tab item as assistive technology sees it: a page tab named by its label,
// selected while its branch shows, pressed by its action.
class BottomItemAccessible : public QAccessibleWidget {
public:
    explicit BottomItemAccessible(BottomItem* item) : QAccessibleWidget(item, QAccessible::PageTab) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return item()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = item()->isSelected();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        // Goes through click(), so a press by assistive technology takes the same path as a tap,
        // sign-in check included.
        if (action == pressAction())
            item()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the constructor accepts nothing but a BottomItem.
    BottomItem* item() const { return static_cast<BottomItem*>(widget()); }
};

// Null for any other object leaves it to the other accessibility factories.
QAccessibleInterface* bottomItemAccessible(const QString&, QObject* object)
{
    if (auto* item = objectAs<BottomItem>(object))
        return new BottomItemAccessible(item);
    return nullptr;
}

} // namespace

// The bottom bar: a notched bar under a thin shadow with five slots.
class ShellBottomBar : public QWidget {
public:
    ShellBottomBar(std::function<void(int)> onTap, QWidget* parent) : QWidget(parent)
    {
        // A static, so the factory is installed once per process however many bars are built, and
        // before the first item exists.
        static const bool accessible = [] {
            installAccessibleFactory(&bottomItemAccessible);
            return true;
        }();
        Q_UNUSED(accessible);
        setObjectName(QStringLiteral("ShellBottomBar"));
        setFixedHeight(barHeight + centreDiameter / 2);
        auto* layout = new QHBoxLayout(this);
        // The top margin keeps the items in the lower 60 pixels, clear of the strip the centre
        // button rises into.
        layout->setContentsMargins(0, centreDiameter / 2, 0, 0);
        layout->setSpacing(0);
        for (int i = 0; i < 4; ++i) {
            auto* item = new BottomItem(i, tabItems[i], onTap);
            m_items.push_back(item);
            layout->addWidget(item, 1);
            if (i == 1)
                layout->addWidget(new QWidget, 1); // the gap under the centre button
        }
    }
    // An index that matches no item leaves all of them unselected.
    void setCurrent(int index)
    {
        for (size_t i = 0; i < m_items.size(); ++i)
            m_items[i]->setSelected(static_cast<int>(i) == index);
    }
    BottomItem* item(int index) const { return m_items.at(index); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double top = centreDiameter / 2.0;
        const double cx = width() / 2.0;
        const double r = centreDiameter / 2.0 + notchMargin;
        QPainterPath bar;
        bar.addRect(QRectF(0, top, width(), height() - top));
        QPainterPath notch;
        // Centred on the bar's top edge, where the centre button's middle lies, which leaves an
        // even gap of 6 around the button.
        notch.addEllipse(QPointF(cx, top), r, r);
        const QPainterPath shape = bar.subtracted(notch);
        // Thin shadow above the bar.
        for (int i = 1; i <= 3; ++i) {
            // Strokes of width 1.5, 3 and 4.5 overlap, so the shadow is darkest at the edge; the
            // fill drawn afterwards covers their inner half.
            p.setPen(QPen(QColor(0, 0, 0, 12), i * 1.5));
            p.drawPath(shape);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colors.surfaceContainer);
        p.drawPath(shape);
    }

private:
    std::vector<BottomItem*> m_items;
};

MainShell::MainShell(Container& container, ShellNavigation* navigation, QWidget* parent)
    : QWidget(parent), m_container(container), m_hooks(container.read(appFrameHooksProvider)),
      m_router(container.read(routerProvider).get()), m_navigation(navigation)
{
    setObjectName(QStringLiteral("MainShell"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(navigation->branchView(), 1);

    m_bar = new ShellBottomBar([this](int index) { onTabTapped(index); }, this);
    // The signal connected below reports later changes, so the starting tab is set by hand.
    m_bar->setCurrent(navigation->currentIndex());
    // The bar overlaps the body by the upper half of the centre button.
    layout->addSpacing(barHeight);
    // The highlight follows the navigation, not the tap: one that leads to the sign-in leaves the
    // old tab marked.
    connect(navigation, &ShellNavigation::currentIndexChanged, this, [this](int index) { m_bar->setCurrent(index); });

    auto* centre = new QToolButton(this);
    centre->setObjectName(QStringLiteral("centreButton"));
    centre->setCursor(Qt::PointingHandCursor);
    centre->setFixedSize(centreDiameter, centreDiameter);
    centre->setIcon(QIcon(renderSvgIcon(QStringLiteral(":/assets/svgs/voice.svg"), QSize(28, 28), Qt::white, 2.0)));
    centre->setIconSize(QSize(28, 28));
    // Icon only: named by what it does.
    centre->setAccessibleName(QStringLiteral("新建配音"));
    centre->setToolTip(QStringLiteral("新建配音"));
    centre->setFocusPolicy(Qt::StrongFocus);
    FocusRing::setShape(centre, centreDiameter / 2.0); // a circle
    connect(centre, &QToolButton::clicked, this, &MainShell::onCentreButton);
    // Keyboard order along the bar: home, works, the centre button, device, profile.
    QWidget::setTabOrder(m_bar->item(1), centre);
    QWidget::setTabOrder(centre, m_bar->item(2));

    m_leaveTimer = new QTimer(this);
    m_leaveTimer->setSingleShot(true);
    m_leaveTimer->setInterval(leaveWindowMs);
    connect(m_leaveTimer, &QTimer::timeout, this, [this] { m_leaveFlag = false; });

    // Places the bar and the centre button at the bottom on every resize.
    auto place = [this, centre] {
        // Neither widget is in the layout. In a shell of 500 by 800 the bar sits at y 712 and the
        // button at (222, 712); the button is raised last to stay above the bar.
        m_bar->setGeometry(0, height() - m_bar->height(), width(), m_bar->height());
        centre->move((width() - centreDiameter) / 2, height() - m_bar->height());
        m_bar->raise();
        centre->raise();
    };
    m_placeBar = place;
}

MainShell::~MainShell()
{
    m_leaveTimer->stop();
    // Not while the whole application is being torn down.
    if (m_router && !m_router->isTearingDown())
        m_hooks->stopPreviewPlayer(m_container);
}

void MainShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Unset until the end of the constructor, hence the check.
    if (m_placeBar)
        m_placeBar();
}

void MainShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_placeBar)
        m_placeBar();
    // The shell can be hidden and shown again; the start-up work must not repeat.
    if (!m_firstFrameDone) {
        m_firstFrameDone = true;
        // After the first frame, and only while the shell still exists.
        QPointer<MainShell> guard(this);
        QTimer::singleShot(0, this, [this, guard] {
            // The property covers a shell whose route is already removed while the object still
            // lives.
            if (!guard || property("routeRemoved").toBool())
                return;
            detach(afterFirstFrame());
        });
    }
}

QCoro::Task<> MainShell::afterFirstFrame()
{
    // A local copy keeps the hooks alive while the coroutine is suspended, even if the shell is
    // destroyed meanwhile.
    const std::shared_ptr<AppFrameHooks> hooks = m_hooks;
    hooks->enablePopups(m_container);
    co_await hooks->runUpgradeCheck(m_container, this);
}

void MainShell::onTabTapped(int index)
{
    if (!m_navigation || !m_router)
        return;
    // While the stored sign-in is not known yet (a locked keyring waiting
    // for its password), the tab opens and waits on its spinner instead.
    if ((index == 1 || index == 2) && !m_container.read(isAuthenticatedProvider)->state()
        && !m_container.read(authProvider)->isSignInPending()) {
        startLogin(*m_router);
        return;
    }
    // A tap on the current tab lets the preview play on but still reaches goBranch.
    if (index != m_navigation->currentIndex())
        m_hooks->stopPreviewPlayer(m_container);
    m_navigation->goBranch(index);
}

void MainShell::onCentreButton()
{
    // Stopped ahead of the router check, so playback ends even when no page can be pushed.
    m_hooks->stopPreviewPlayer(m_container);
    if (!m_router)
        return;
    detach(m_router->push(QStringLiteral("dubbing")));
}

// True means the request was used up here. The first one shows the hint and arms the flag; a
// second before the timer fires returns false, and a later one starts over.
bool MainShell::onBackRequest()
{
    if (m_leaveFlag)
        return false; // let the request through: the application leaves
    m_container.read(toastServiceProvider)->show(QStringLiteral("再次返回退出Vemora"));
    m_leaveFlag = true;
    m_leaveTimer->start();
    return true;
}

} // namespace vemora

#include "main_shell.moc"
