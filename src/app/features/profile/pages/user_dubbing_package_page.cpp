/*
 * Shows a paged list of dubbing packages under a header with the account's remaining uses. The
 * list comes from the package notifier and the header number from the profile notifier, so a
 * change of the profile refreshes the header alone, while a change of the list runs render() and
 * rebuilds the rows. The paginator's callbacks reach the list through weak pointers, which leaves
 * its lifetime to the page. Clicking a card opens that package's consumption page through the
 * router.
 */
#include "features/profile/pages/user_dubbing_package_page.h"

#include "features/profile/providers/profile_provider.h"
#include "features/profile/widgets/account_widgets.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/paginator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace vemora {

StatusBadge::StatusBadge(const QString& status, QWidget* parent) : QLabel(labelFor(status), parent), m_status(status)
{
    setObjectName(QStringLiteral("statusBadge"));
    // labelFor() hands back an unrecognised status unchanged, so the text may be whatever the
    // package carried; plain text keeps it from being read as mark-up.
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
}

// Matches the exact lower-case status. An unrecognised one is returned as it came, so the badge
// still shows something for it.
QString StatusBadge::labelFor(const QString& status)
{
    if (status == QLatin1String("pending"))
        return QStringLiteral("待使用");
    if (status == QLatin1String("active"))
        return QStringLiteral("使用中");
    if (status == QLatin1String("exhausted"))
        return QStringLiteral("已用完");
    if (status == QLatin1String("expired"))
        return QStringLiteral("已过期");
    return status;
}

// Expired and unrecognised statuses share the last grey. Only exhausted depends on the theme:
// near-black on light, light grey on dark.
QColor StatusBadge::colorFor(const QString& status, bool dark)
{
    if (status == QLatin1String("pending"))
        return QColor(0x1A, 0x90, 0xFC);
    if (status == QLatin1String("active"))
        return QColor(0x0A, 0xB9, 0x0B);
    if (status == QLatin1String("exhausted"))
        return dark ? QColor(0xBB, 0xBB, 0xBB) : QColor(0x24, 0x24, 0x24);
    return QColor(0xA0, 0xA0, 0xA0);
}

// Mixes each channel separately and returns an opaque colour, so paintEvent() can measure the
// text's contrast against exactly what it fills. Pending (26, 144, 252) on a white light-theme
// surface gives 26 * 0.1 + 255 * 0.9 = 232.1 for red, and (232, 244, 255) in all.
QColor StatusBadge::backgroundFor(const QString& status, bool dark, const QColor& surface)
{
    const QColor c = colorFor(status, dark);
    const double a = dark ? 0.2 : 0.1;
    auto mix = [a](int over, int under) { return qRound(over * a + under * (1.0 - a)); };
    return QColor(mix(c.red(), surface.red()), mix(c.green(), surface.green()), mix(c.blue(), surface.blue()));
}

// The text is drawn centred, so the extra 12 and 4 pixels become 6 on the left and right and 2
// above and below. A text 33 wide and 15 high asks for 45 by 19.
QSize StatusBadge::sizeHint() const
{
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text()) + 12, m.height() + 4};
}

// Replaces QLabel's own painting completely. Colours are looked up from the current theme at each
// paint, so after a theme change a repaint is enough and no colour is stored in the badge.
void StatusBadge::paintEvent(QPaintEvent*)
{
    const ThemeData& theme = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor background = backgroundFor(m_status, theme.dark, theme.colors.surface);
    p.setBrush(background);
    p.drawRoundedRect(rect(), 4, 4);
    // The status's tone, deepened (or lightened) as far as small text needs.
    p.setPen(readableOn(colorFor(m_status, theme.dark), background, 4.6));
    p.drawText(rect(), Qt::AlignCenter, text());
}

UserDubbingPackagePage::UserDubbingPackagePage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("UserDubbingPackagePage"));
    Container& c = router.container();
    // Every opening starts from the first page again.
    c.invalidate(userDubbingPackageProvider);
    // Read after the invalidation, so that the page does not take hold of the list from before it.
    m_packages = c.read(userDubbingPackageProvider);
    m_profile = c.read(profileProvider);

    auto* body = buildAccountPageFrame(this, router, QStringLiteral("剩余条数"));
    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("packageHeader"));
    auto* header = new QVBoxLayout(m_header);
    header->setContentsMargins(16, 20, 16, 8);
    header->setSpacing(4);
    m_total = new QLabel;
    m_total->setObjectName(QStringLiteral("remainTotal"));
    header->addWidget(m_total, 0, Qt::AlignHCenter);
    auto* caption = new QLabel(QStringLiteral("套餐剩余"));
    caption->setProperty("textRole", QStringLiteral("subdued"));
    caption->setProperty("textSize", QStringLiteral("small"));
    header->addWidget(caption, 0, Qt::AlignHCenter);
    body->addWidget(m_header);

    m_list = new RecordList;
    m_paginator = new Paginator(m_list);
    m_paginator->setObjectName(QStringLiteral("packagePaginator"));
    m_paginator->setLoadMoreThreshold(100);
    m_paginator->setRefreshEdgeOffset(0);
    // The callbacks below keep only this weak pointer; capturing m_packages itself would let the
    // paginator prolong the list's life.
    std::weak_ptr<UserDubbingPackageNotifier> weak = m_packages;
    m_paginator->setOnRefresh([weak]() -> QCoro::Task<> {
        // Holds no reference while waiting: a closed page's list goes at once.
        auto packages = weak.lock();
        if (!packages)
            co_return;
        // A QCoro task starts running at the call, not at the co_await. The order is therefore:
        // call while the local reference keeps the notifier alive, drop that reference, then wait
        // on the task alone.
        auto pending = packages->refresh();
        packages.reset();
        co_await std::move(pending);
    });
    m_paginator->setOnLoadMore([weak]() -> QCoro::Task<> {
        // Holds no reference while waiting: a closed page's list goes at once.
        auto packages = weak.lock();
        if (!packages)
            co_return;
        // Same order as in the refresh callback: start the task, let go of the list, then wait.
        auto pending = packages->loadMore();
        packages.reset();
        co_await std::move(pending);
    });
    body->addWidget(m_paginator, 1);

    m_footnote = new QLabel(QStringLiteral("使用顺序：最近快要过期的先使用"));
    m_footnote->setObjectName(QStringLiteral("packageFootnote"));
    m_footnote->setProperty("textRole", QStringLiteral("subdued"));
    m_footnote->setProperty("textSize", QStringLiteral("small"));
    m_footnote->setAlignment(Qt::AlignCenter);
    m_footnote->setContentsMargins(0, 8, 0, 16);
    body->addWidget(m_footnote);

    connect(m_packages.get(), &Notifier::stateChanged, this, &UserDubbingPackagePage::render);
    // Goes to renderHeader() rather than render(), so a new remaining count does not rebuild the
    // cards.
    connect(m_profile.get(), &Notifier::stateChanged, this, &UserDubbingPackagePage::renderHeader);
    render();
}

UserDubbingPackagePage::~UserDubbingPackagePage() = default;

// Maps the list's state onto the widgets. An error hides the header and the footnote, leaving the
// paginator to show the message; the next state without an error brings both back.
void UserDubbingPackagePage::render()
{
    const auto& state = m_packages->state();
    const auto* loaded = std::get_if<UserDubbingPackageLoaded>(&state);
    const auto* error = std::get_if<PagedListError>(&state);

    renderHeader();
    m_header->setVisible(!error);
    m_footnote->setVisible(!error);

    m_paginator->setLoading(std::holds_alternative<PagedListLoading>(state));
    // A state that is not loaded also counts as empty, so loading and error are passed on together
    // with an empty flag.
    m_paginator->setEmpty(!loaded || loaded->items.isEmpty());
    m_paginator->setError(error ? std::optional<QString>(error->message) : std::nullopt);
    // Returning here skips setRows(), so m_list is not given new rows while loading or after an
    // error.
    if (!loaded)
        return;
    QList<QWidget*> rows;
    for (const UserDubbingPackage& package : loaded->items)
        rows.append(buildCard(package));
    // The footer is a row like the cards and goes last, also when there are no packages. It is
    // made anew with the rows, so it takes its loading and has-more flags from the same state as
    // they do.
    auto* footer = new PaginatorFooter(loaded->isLoadingMore, loaded->hasMore);
    footer->setObjectName(QStringLiteral("listFooter"));
    rows.append(footer);
    m_list->setRows(rows);
}

void UserDubbingPackagePage::renderHeader()
{
    // The account's remaining uses, not the sum of the listed packages.
    qint64 total = 0;
    // Until the profile is loaded the header shows 0, and the profile's stateChanged signal
    // replaces it later.
    if (const auto* profile = std::get_if<ProfileStateLoaded>(&m_profile->state()))
        total = profile->profile.availableDubbings;
    m_total->setText(QString::number(total) + QStringLiteral("条"));
}

QWidget* UserDubbingPackagePage::buildCard(const UserDubbingPackage& package)
{
    auto* card = new QPushButton;
    card->setObjectName(QStringLiteral("packageCard"));
    card->setProperty("buttonStyle", QStringLiteral("card"));
    card->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, only labels laid inside it, so assistive tools need the
    // name set here.
    card->setAccessibleName(package.displayName());
    card->setMinimumHeight(84);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    auto* name = new QLabel(package.displayName());
    name->setObjectName(QStringLiteral("packageName"));
    name->setTextFormat(Qt::PlainText);
    name->setProperty("textSize", QStringLiteral("large"));
    left->addWidget(name);
    auto* expiry = new QLabel(QStringLiteral("过期时间：") + package.expireAtFormatted());
    expiry->setObjectName(QStringLiteral("packageExpiry"));
    expiry->setTextFormat(Qt::PlainText);
    // Only an active package has its expiry in the primary colour role; the other statuses,
    // unrecognised ones included, are subdued.
    expiry->setProperty("textRole", package.status == QLatin1String("active") ? QStringLiteral("primary")
                                                                               : QStringLiteral("subdued"));
    left->addWidget(expiry);
    row->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new StatusBadge(package.status), 0, Qt::AlignRight | Qt::AlignTop);
    right->addStretch();
    auto* remain = new QLabel(QStringLiteral("余") + QString::number(package.remainCount) + QStringLiteral("条"));
    remain->setTextFormat(Qt::PlainText);
    remain->setObjectName(QStringLiteral("packageRemain"));
    right->addWidget(remain, 0, Qt::AlignRight | Qt::AlignBottom);
    row->addLayout(right);
    // Called once the labels and the badge are in the card, since they cover the button that has
    // to receive the click.
    passClicksToButton(card);
    QPointer<AppRouter> router(&m_router);
    // Copied because package refers to an item of the list's state, which can be replaced while
    // the card is still on screen. The router is held by QPointer, so a click after it is gone
    // does nothing.
    const QString id = package.id;
    connect(card, &QPushButton::clicked, this, [router, id] {
        if (router) {
            detach(router->push(QStringLiteral("dubbingConsumption"), RouteArgs{id, {}, {}}));
        }
    });
    return card;
}

} // namespace vemora
