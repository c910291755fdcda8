/*
 * Builds the signed-in user's home page: a header with name, remaining dubbings and a purchase
 * banner, then cards of icon buttons leading to other pages or actions. ProfilePage::render is the
 * hub, called by the sign-in notifier and, once signed in, by the profile notifier. It shows
 * either a sign-in prompt or a lasting scroll area whose content is replaced on each call. Clicks
 * go out through the router or start coroutines that run unawaited. Those can outlive the widget
 * that started them, so they copy what they need before waiting and test a guard before touching
 * the page again.
 */
#include "features/profile/pages/profile_page.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"

#include "config/app_config.h"
#include "features/auth/providers/auth_provider.h"
#include "features/profile/providers/profile_provider.h"
#include "features/profile/widgets/account_widgets.h"
#include "features/profile/widgets/login_out_dialog.h"
#include "shared/core/router/app_router.h"
#include "shared/features/share/dialogs/share_dialog.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/services/store_launcher.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/auth_required_widget.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/svg_icon.h"
#include "shared/widgets/user_icon.h"
#include "utils/logger.h"
#include "utils/string_utils.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vemora {

namespace {

// An SVG icon drawn at paint time: in its own colours, or in the theme's
// on-surface colour when tinted.
class GridIcon : public QWidget {
public:
    GridIcon(QString path, int size, bool tinted, QWidget* parent = nullptr, double opacity = 1.0)
        : QWidget(parent), m_path(std::move(path)), m_tinted(tinted), m_opacity(opacity)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setOpacity(m_opacity);
        // An invalid colour tells renderSvgIcon to keep the picture's own colours. The theme is
        // read at each paint, so a repaint after a theme change picks up the new tint.
        const QColor tint = m_tinted ? AppTheme::current().colors.onSurface : QColor();
        p.drawPixmap(rect(), renderSvgIcon(m_path, size(), tint, devicePixelRatioF()));
    }

private:
    QString m_path;
    bool m_tinted;
    double m_opacity;
};

// The banner's "去购买" pill: white, with the label in the primary colour.
class BuyPill : public QPushButton {
public:
    BuyPill() : QPushButton(QStringLiteral("去购买"))
    {
        setObjectName(QStringLiteral("packageBuyButton"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The height of 32 is twice the corner radius of 16 used in paintEvent, which makes the
        // ends full half circles. Change both together.
        setFixedSize(80, 32);
    }

protected:
    // Replaces the button's normal drawing completely, so colours, font size and shape are set
    // here and not by a style.
    void paintEvent(QPaintEvent*) override
    {
        const ThemeData& theme = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        p.setPen(theme.colors.primary);
        QFont pillFont = font();
        pillFont.setPixelSize(14);
        pillFont.setBold(true);
        p.setFont(pillFont);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

PackageBanner::PackageBanner(bool isAgency, QWidget* parent)
    : QPushButton(parent),
      m_subtitle(isAgency ? QStringLiteral("单条配音最低2.92元") : QStringLiteral("购买98元以上送Lumbix"))
{
    setObjectName(QStringLiteral("packageBanner"));
    setAccessibleName(QStringLiteral("购买配音包"));
    setAccessibleDescription(m_subtitle);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(92);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The whole card reacts to the mouse; the keyboard and assistive
    // technology reach it through its "去购买" pill.
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 16, 0);
    // The layout holds nothing but the pill, pushed to the right by this stretch. Title and
    // subtitle are painted directly and must keep clear of it.
    row->addStretch(1);
    auto* buy = new BuyPill;
    buy->setAccessibleDescription(QStringLiteral("购买配音包，") + m_subtitle);
    row->addWidget(buy, 0, Qt::AlignVCenter);
    // The pill consumes its own mouse press, so its click is forwarded to the banner. Listeners
    // connect to the banner alone and get one signal, whichever of the two was hit.
    connect(buy, &QPushButton::clicked, this, &QPushButton::click);
}

void PackageBanner::paintEvent(QPaintEvent*)
{
    const ThemeData& theme = AppTheme::current();
    const QColor primary = theme.colors.primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 12, 12);
    // Everything after this is cut to the rounded card, including the squares that reach past its
    // edges.
    p.setClipPath(clip);
    QLinearGradient fill(rect().topLeft(), rect().bottomRight());
    // From the brand red to a deeper one: white text reads on all of it.
    fill.setColorAt(0, primary);
    fill.setColorAt(1, primary.darker(115));
    p.fillRect(rect(), fill);
    // Five decorative squares, rotated.
    const struct {
        double x, y, size, angle;
    } squares[] = {{0.55, -0.15, 40, 20}, {0.68, 0.55, 28, 35}, {0.82, -0.05, 22, 50}, {0.92, 0.6, 36, 15},
                   {0.45, 0.7, 18, 45}};
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 36));
    for (const auto& s : squares) {
        p.save();
        // Moves the origin to the square's centre, so that the rotation turns it in place. x is
        // the centre as a share of the width, y the unrotated top edge as a share of the height.
        // On a 400 by 92 banner the first square is centred at 220 across and -13.8 + 20 = 6.2
        // down, so its upper part is clipped away.
        p.translate(width() * s.x, height() * s.y + s.size / 2);
        p.rotate(s.angle);
        p.drawRoundedRect(QRectF(-s.size / 2, -s.size / 2, s.size, s.size), 4, 4);
        // Undoes the move and the turn. Without it each square would be placed relative to the one
        // before.
        p.restore();
    }
    p.setPen(Qt::white);
    QFont title = font();
    title.setPixelSize(18);
    title.setBold(true);
    p.setFont(title);
    // The text starts at 16 and is width - 120 wide, so it ends 104 pixels from the right edge.
    // The pill with its margin takes 96 of those, which leaves a gap of 8. A wider pill needs a
    // larger number here and for the subtitle.
    p.drawText(QRect(16, 18, width() - 120, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("购买配音包"));
    QFont sub = font();
    sub.setPixelSize(13);
    p.setFont(sub);
    p.drawText(QRect(16, 50, width() - 120, 22), Qt::AlignLeft | Qt::AlignVCenter, m_subtitle);
    // The "去购买" pill at the right is a button of its own.
}

ProfileHeader::ProfileHeader(AppRouter& router, const UserProfile& profile, std::function<void()> onRefresh,
                             QWidget* parent)
    : QWidget(parent), m_router(router), m_onRefresh(std::move(onRefresh))
{
    setObjectName(QStringLiteral("ProfileHeader"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 24, 16, 0);
    column->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new UserIcon(profile.avatar.value_or(QString())));
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* name = new QLabel;
    name->setObjectName(QStringLiteral("displayName"));
    name->setTextFormat(Qt::PlainText);
    name->setProperty("textSize", QStringLiteral("large"));
    name->setMinimumWidth(40);
    // Ignored lets the layout give the label less width than its text asks for, down to the
    // minimum of 40, so that the name gives way before the remaining count does.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const QString display = profile.displayName();
    // The name is shortened once to 180 pixels and does not follow later resizes. The tool tip is
    // made from the full name.
    name->setText(name->fontMetrics().elidedText(display, Qt::ElideRight, 180));
    name->setToolTip(StringUtils::plainToolTip(display));
    names->addWidget(name);
    auto* phone = new QLabel(profile.phoneNum.value_or(QString()));
    phone->setObjectName(QStringLiteral("phoneNum"));
    phone->setTextFormat(Qt::PlainText);
    phone->setProperty("textRole", QStringLiteral("subdued"));
    names->addWidget(phone);
    row->addLayout(names, 1);

    auto* remain = new QPushButton;
    remain->setObjectName(QStringLiteral("remainButton"));
    remain->setProperty("buttonStyle", QStringLiteral("plain"));
    remain->setCursor(Qt::PointingHandCursor);
    remain->setFocusPolicy(Qt::TabFocus);
    const QString remainText = QStringLiteral("剩余：") + QString::number(profile.availableDubbings) + QStringLiteral("条");
    // The text sits in a child label and the button's own text is empty, so the name must be set
    // for assistive technology.
    remain->setAccessibleName(remainText);
    auto* remainRow = new QHBoxLayout(remain);
    remainRow->setContentsMargins(4, 4, 0, 4);
    remainRow->setSpacing(2);
    auto* remainLabel = new QLabel(remainText);
    remainLabel->setTextFormat(Qt::PlainText);
    remainLabel->setObjectName(QStringLiteral("remainText"));
    remainRow->addWidget(remainLabel);
    remainRow->addWidget(new GridIcon(QStringLiteral(":/assets/svgs/arrow02.svg"), 16, false));
    passClicksToButton(remain);
    // The click handler tracks the router through a QPointer and does nothing once the router has
    // been destroyed.
    QPointer<AppRouter> routerGuard(&router);
    connect(remain, &QPushButton::clicked, this, [routerGuard] {
        if (routerGuard) {
            detach(routerGuard->push(QStringLiteral("myPackage")));
        }
    });
    row->addWidget(remain);
    column->addLayout(row);

    auto* banner = new PackageBanner(profile.isAgency);
    // This one connection serves both the card and its pill, which forwards its clicks to the
    // banner.
    connect(banner, &QPushButton::clicked, this, [this] {
        detach(openPurchase());
    });
    column->addWidget(banner);
}

QCoro::Task<> ProfileHeader::openPurchase()
{
    // The header may be rebuilt meanwhile: keep what the answer needs.
    auto onRefresh = m_onRefresh;
    const std::any result = co_await m_router.push(QStringLiteral("purchasePackage"));
    // The pointer form of any_cast gives null when the page returned nothing or something other
    // than a bool, instead of throwing. Just an explicit true reloads the profile; leaving without
    // buying changes nothing.
    const bool* completed = std::any_cast<bool>(&result);
    if (completed && *completed && onRefresh)
        onRefresh();
}

ProfilePage::ProfilePage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("ProfilePage"));
    // Has Qt fill the page with its background colour first; paintEvent then lays the translucent
    // band on top.
    setAutoFillBackground(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_auth = router.container().read(isAuthenticatedProvider);
    connect(m_auth.get(), &Notifier::stateChanged, this, &ProfilePage::render);
    // Shows the present sign-in state at once, since the connection reports later changes only.
    render();
}

ProfilePage::~ProfilePage() = default;

void ProfilePage::watchProfile()
{
    // render calls this each time it finds the user signed in. Returning early keeps the page at a
    // single connection; a second one would render twice per change. Reading the provider here,
    // not in the constructor, leaves the profile alone until someone is signed in.
    if (m_profile)
        return;
    m_profile = m_router.container().read(profileProvider);
    m_profileConnection = connect(m_profile.get(), &Notifier::stateChanged, this, &ProfilePage::render);
}

void ProfilePage::render()
{
    const bool signedIn = m_auth->state();
    // Remembered so that the end of the method can tell whether the top-level widget was exchanged
    // or merely refilled.
    QWidget* old = m_current;
    PageGuard self(this, m_router);
    if (!signedIn) {
        // The prompt does not depend on the profile, so one already on screen stays and further
        // signals cost nothing.
        if (old && old->objectName() == QLatin1String("profileSignIn"))
            return;
        auto* prompt = new AuthRequiredWidget(m_router, QStringLiteral("登录后可查看\"我的\"页面"));
        prompt->setObjectName(QStringLiteral("profileSignIn"));
        m_current = prompt;
        // The scroll area and paginator go away with the old widget below. Clearing both pointers
        // makes the next sign-in build new ones and not reuse deleted widgets.
        m_scroll = nullptr;
        m_paginator = nullptr;
    } else {
        watchProfile();
        // Copied at each signed-in render for openCustomerService. A settings change alone does
        // not trigger a render here.
        m_chatLink = m_router.container().read(appSettingProvider)->state().wechatCustomerServiceLink;
        // The scroll area and paginator are built once per sign-in and kept across state changes.
        // A pull-to-refresh changes the profile state while the paginator still waits for it, so
        // replacing the paginator here would pull it away in the middle of its own refresh.
        if (!m_paginator) {
            m_scroll = new QScrollArea;
            m_scroll->setObjectName(QStringLiteral("profileScroll"));
            m_scroll->setWidgetResizable(true);
            m_scroll->setFrameShape(QFrame::NoFrame);
            m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_scroll->setFocusPolicy(Qt::NoFocus); // its entries take the keyboard; it follows them
            m_paginator = new Paginator(m_scroll);
            m_paginator->setObjectName(QStringLiteral("profileRefresh"));
            m_paginator->setOnRefresh([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->refresh();
            });
            m_current = m_paginator;
        }
        QWidget* content = nullptr;
        const ProfileState& state = m_profile->state();
        if (const auto* loaded = std::get_if<ProfileStateLoaded>(&state)) {
            content = buildLoaded(loaded->profile);
        } else if (const auto* error = std::get_if<ProfileStateError>(&state)) {
            // The retry handler holds the notifier weakly, so an error view waiting to be deleted
            // does not prolong its life.
            std::weak_ptr<ProfileNotifier> weak = m_profile;
            content = new DefaultErrorIndicator(error->message, [weak] {
                if (auto profile = weak.lock()) {
                    detach(profile->loadProfile());
                }
            });
        } else {
            content = new DefaultLoadingIndicator;
        }
        // takeWidget hands the old content back to the page. Calling setWidget directly would
        // delete it on the spot, perhaps while one of its buttons is still inside the click that
        // caused this render; deleteLater waits until that has returned.
        if (QWidget* previous = m_scroll->takeWidget()) {
            previous->hide();
            previous->deleteLater();
        }
        m_scroll->setWidget(content);
    }
    if (old != m_current) {
        // The old widget is hidden at once because deleteLater acts only back in the event loop,
        // and until then both would share the layout. On the first render there may be none to
        // remove.
        if (old) {
            old->hide();
            old->deleteLater();
        }
        m_layout->addWidget(m_current);
    }
}

QWidget* ProfilePage::buildLoaded(const UserProfile& profile)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("profileContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    std::weak_ptr<ProfileNotifier> weak = m_profile;
    // Passed to the header as its refresh callback, run after a completed purchase. It refers to
    // the notifier and not to the page, so it works even if this content has been replaced
    // meanwhile.
    column->addWidget(new ProfileHeader(m_router, profile, [weak] {
        if (auto p = weak.lock()) {
            detach(p->refreshProfile());
        }
    }));
    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(16, 0, 16, 0);
    cards->setSpacing(16);
    PageGuard self(this, m_router);
    // Makes a click handler that opens the named route. The name is captured as a bare pointer, so
    // pass string literals, which live as long as the program.
    auto route = [self](const char* name) {
        return [self, name] {
            if (self)
                self->pushRoute(QString::fromLatin1(name));
        };
    };
    cards->addWidget(buildCard(
        QStringLiteral("常用功能"),
        {gridItem(QStringLiteral("ic_my_works"), QStringLiteral("配音作品"), route("myWorks")),
         gridItem(QStringLiteral("ic_my_drafts"), QStringLiteral("草稿箱"), route("myDrafts")),
         gridItem(QStringLiteral("ic_contact_service"), QStringLiteral("联系客服"),
                  [self] {
                      if (self)
                          self->openCustomerService();
                  }),
         gridItem(QStringLiteral("ic_tutorial"), QStringLiteral("使用教程"), route("help"))}));
    // Does the same for the page's own coroutine actions: the member pointer is called on the page
    // if the guard still holds, and the task runs unawaited.
    auto run = [self](QCoro::Task<> (ProfilePage::*action)()) {
        return [self, action] {
            if (self) {
                detach((self.data()->*action)());
            }
        };
    };
    // The order of the items is their order on screen: these seven fill one row of four and a
    // second of three. The final true asks for the smaller tinted icon, unlike the card above.
    cards->addWidget(buildCard(
        QStringLiteral("其他功能"),
        {gridItem(QStringLiteral("ic_pay_record"), QStringLiteral("消费记录"), route("orderRecord"), true),
         gridItem(QStringLiteral("ic_feedback"), QStringLiteral("意见反馈"), route("feedback"), true),
         gridItem(QStringLiteral("ic_good_review"), QStringLiteral("好评鼓励"), run(&ProfilePage::openStore), true),
         gridItem(QStringLiteral("ic_clear_cache"), QStringLiteral("清除缓存"), run(&ProfilePage::clearCache), true),
         gridItem(QStringLiteral("ic_about_us"), QStringLiteral("关于我们"), route("about"), true),
         gridItem(QStringLiteral("ic_settings"), QStringLiteral("更多设置"), route("settings"), true),
         gridItem(QStringLiteral("ic_logout"), QStringLiteral("退出登录"), run(&ProfilePage::signOut), true)}));
    if (AppConfig::enableDeviceDebug()) {
        cards->addWidget(buildCard(QStringLiteral("调试功能"),
                                   {gridItem(QStringLiteral("vioce_setting"), QStringLiteral("RCSP测试"),
                                             route("rcspTest"))}));
    }
    column->addLayout(cards);
    column->addSpacing(50);
    // Takes up spare height, so the cards stay at the top in a tall window.
    column->addStretch();
    return content;
}

QWidget* ProfilePage::buildCard(const QString& title, const QList<QWidget*>& cells)
{
    auto* card = new QFrame;
    card->setProperty("accountCard", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    auto* heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText);
    heading->setProperty("accountCardTitle", true);
    column->addWidget(heading);
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    // Equal stretch on all four columns, used or not, keeps cells the same width in every card. A
    // card with one item shows it a quarter wide instead of across the full row.
    for (int i = 0; i < 4; ++i)
        grid->setColumnStretch(i, 1);
    // Fills row by row: item 5 goes to row 5 / 4 = 1, column 5 % 4 = 1, the second place in the
    // second row.
    for (int i = 0; i < cells.size(); ++i)
        grid->addWidget(cells.at(i), i / 4, i % 4);
    column->addLayout(grid);
    return card;
}

QWidget* ProfilePage::gridItem(const QString& icon, const QString& label, std::function<void()> onTap,
                               bool colorizeIcon)
{
    auto* cell = new QPushButton;
    // The icon's file name also serves as the suffix of the object name, so renaming an icon
    // changes the name by which the cell can be found.
    cell->setObjectName(QStringLiteral("gridItem_") + icon);
    cell->setProperty("buttonStyle", QStringLiteral("gridCell"));
    cell->setAccessibleName(label);
    cell->setCursor(Qt::PointingHandCursor);
    cell->setMinimumHeight(64);
    cell->setFocusPolicy(Qt::TabFocus); // a click leaves no focus mark behind
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(6);
    // One flag decides both looks: tinted icons are 20 pixels, those in their own colours 30.
    const int size = colorizeIcon ? 20 : 30;
    column->addWidget(new GridIcon(QStringLiteral(":/assets/svgs/") + icon + QStringLiteral(".svg"), size, colorizeIcon),
                      0, Qt::AlignHCenter);
    auto* text = new QLabel(label);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    QFont f = text->font();
    f.setPixelSize(13);
    text->setFont(f);
    column->addWidget(text);
    passClicksToButton(cell);
    // With the page as context, the connection ends when either the cell or the page is destroyed.
    connect(cell, &QPushButton::clicked, this, std::move(onTap));
    return cell;
}

void ProfilePage::pushRoute(const QString& name)
{
    // The result of the pushed page is dropped. Where an answer matters, the push has to be
    // awaited, as openPurchase does.
    detach(m_router.push(name));
}

void ProfilePage::openCustomerService()
{
    // The link from the settings wins; the built-in one steps in when none is set.
    const QString link = m_chatLink.isEmpty() ? AppConfig::defaultCustomerServiceLink() : m_chatLink;
    detach(ShareDialog::openCustomerServiceChatOrTell(m_router.container(), link));
}

QCoro::Task<> ProfilePage::openStore()
{
    // Both services are held as locals before the wait, and nothing after it touches the page,
    // which may be gone by then.
    auto launcher = m_router.container().read(storeLauncherProvider);
    auto toasts = m_router.container().read(toastServiceProvider);
    if (co_await launcher->launchStore()) {
        log.d(QStringLiteral("Store launched successfully!"));
    } else {
        log.w(QStringLiteral("Failed to launch store."));
        toasts->show(QStringLiteral("无法打开应用商店，请稍后重试"));
    }
}

QCoro::Task<> ProfilePage::clearCache()
{
    // The flag is shared with signOut, so a second click on either entry is ignored while one of
    // the two dialogs is open.
    if (m_dialogOpen)
        co_return;
    m_dialogOpen = true;
    PageGuard self(this, m_router);
    // Taken before the wait, because reaching the container through m_router later would need the
    // page to be alive.
    Container* c = &m_router.container();
    const std::optional<QString> secondary = QStringLiteral("取消");
    const auto confirmed = co_await ConfirmDialog::show(this, QStringLiteral("是否清除缓存"), QStringLiteral("确定"),
                                                        QStringLiteral("提示"), secondary);
    // Reset before the answer is examined, so that cancelling also frees the flag. If the page is
    // gone there is no flag left to write.
    if (self)
        m_dialogOpen = false;
    // Cancelling and closing without an answer both end here; just an explicit true goes on.
    if (confirmed != std::optional<bool>(true))
        co_return;
    auto cache = c->read(cacheSizeProvider);
    auto toasts = c->read(toastServiceProvider);
    bool cleared = true;
    try {
        co_await cache->clear();
    } catch (const std::exception& error) {
        // A folder that could not be emptied is not reported as cleared.
        log.w(QStringLiteral("clearing the cache failed: ") + QString::fromUtf8(error.what()));
        cleared = false;
    }
    if (cleared)
        toasts->show(QStringLiteral("缓存已清除"));
}

QCoro::Task<> ProfilePage::signOut()
{
    if (m_dialogOpen)
        co_return;
    m_dialogOpen = true;
    PageGuard self(this, m_router);
    // This method changes no sign-in state itself. When that state changes, m_auth signals and
    // render puts the prompt in place of the profile.
    co_await LoginOutDialog::show(this, m_router.container());
    if (self)
        m_dialogOpen = false;
}

QCoro::Task<> ProfilePage::refresh()
{
    PageGuard self(this, m_router);
    Container* c = &m_router.container();
    // A strong copy keeps the notifier alive through the wait, even if the page and its m_profile
    // go away first.
    auto profile = m_profile;
    auto toasts = c->read(toastServiceProvider);
    if (!profile)
        co_return;
    const bool ok = co_await profile->refreshProfile();
    // Success needs no message, as the new state already redraws the page; a failure would
    // otherwise pass unnoticed.
    if (!ok)
        toasts->show(QStringLiteral("刷新失败，请稍后重试"));
    // Done after success and failure alike, and through the saved pointer rather than the page.
    c->invalidate(cacheSizeProvider);
}

void ProfilePage::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // A band at the top shading from the primary colour at one tenth to transparent.
    QPainter p(this);
    QColor top = AppTheme::current().colors.primary;
    top.setAlphaF(0.1);
    // Copying the colour and lowering just its alpha keeps the hue constant while it fades:
    // opacity is 0.1 at the top, 0.05 at 110 pixels and 0 at 220, so the band ends without a
    // visible edge.
    QColor bottom = top;
    bottom.setAlphaF(0.0);
    QLinearGradient band(0, 0, 0, 220);
    band.setColorAt(0, top);
    band.setColorAt(1, bottom);
    p.fillRect(QRect(0, 0, width(), 220), band);
}

} // namespace vemora
