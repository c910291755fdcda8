/*
 * Shows the dubbing packages on sale, lets the user pick one and starts its payment. Three
 * notifiers drive the page: the price list selects the view and the selection, the profile decides
 * whether the gift is shown, and the payment state controls the pay button and what follows a
 * purchase. Clicks on cards and benefit columns go to the price-list notifier, and the page
 * redraws from the state that comes back. Widgets are rebuilt only when the packages or the gift
 * change; a new selection just updates checked states and the bottom bar.
 */
#include "features/payment/pages/purchase_dubbing_package_page.h"

#include "features/payment/widgets/benefit_column.h"
#include "features/payment/widgets/package_card.h"
#include "features/profile/providers/profile_provider.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/ocean_engine_tracker.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"
#include "shared/widgets/svg_icon.h"
#include "utils/money_text.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vemora {

namespace {

// A card or benefit column follows its checked state, which a click and
// assistive technology's toggle both change: checking it selects its package,
// and the selected one stays checked.
void selectOnToggle(QAbstractButton* button, int index, std::weak_ptr<PurchaseDubbingPackageNotifier> packages)
{
    // The button is the connection's context, so the handler goes away with it. The notifier is
    // held weakly, so a card does not keep it alive; once it is gone or has no loaded list, a
    // toggle does nothing.
    QObject::connect(button, &QAbstractButton::toggled, button, [button, index, packages](bool on) {
        const std::shared_ptr<PurchaseDubbingPackageNotifier> notifier = packages.lock();
        const auto* loaded = notifier ? std::get_if<PurchaseDubbingPackageLoaded>(&notifier->state()) : nullptr;
        if (!loaded)
            return;
        // With index 0 selected, checking card 2 selects 2. When the redraw then unchecks card 0,
        // the state already says 2, so neither branch runs and the loop ends. Unchecking the
        // selected card lands in the second branch, which checks it again.
        if (on && loaded->selectedIndex != index)
            notifier->selectPackage(index);
        else if (!on && loaded->selectedIndex == index)
            button->setChecked(true);
    });
}

constexpr int kCellMax = 150;
constexpr int kCellGap = 10;
// In fen, compared with iapPrice: 9800 is the 98 yuan named in the gift banner's text, so the two
// must change together.
constexpr int kGiftPrice = 9800;

QLabel* label(const QString& text, const char* property = nullptr, const QString& name = {})
{
    auto* l = new QLabel(text);
    // Keeps Qt from guessing at rich text when a text happens to look like markup.
    l->setTextFormat(Qt::PlainText);
    if (property)
        l->setProperty(property, true);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

// A frameless scroll area on the page's own background. It takes no focus:
// what it holds takes the keyboard, and it follows.
QScrollArea* bareScrollArea(const QString& name, bool widgetResizable)
{
    auto* area = new QScrollArea;
    area->setFocusPolicy(Qt::NoFocus);
    area->setObjectName(name);
    area->setFrameShape(QFrame::NoFrame);
    // When true, the content takes the viewport's width, as the page's column needs. When false,
    // it keeps its own size and can be wider than the viewport, which lets the benefit strip
    // scroll sideways.
    area->setWidgetResizable(widgetResizable);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

// A panel painted by the style sheet's rule for `name`.
QWidget* styledPanel(const QString& name)
{
    auto* panel = new QWidget;
    panel->setObjectName(name);
    panel->setAttribute(Qt::WA_StyledBackground);
    return panel;
}

QStringList benefitCells(const DubbingPackageConfig& p, bool gift)
{
    // The order must match the row labels built in renderContent. A 9800 fen package with 300
    // characters per use and 3 months gives "98元包", "300/条", "送1个", "3个月".
    QStringList cells{formatYuan(p.iapPrice) + QStringLiteral("元包"),
                      p.charsPerUse > 0 ? QString::number(p.charsPerUse) + QStringLiteral("/条") : QStringLiteral("-")};
    // Without the gift the cell is left out entirely, as its label is, so that the rows still line
    // up.
    if (gift)
        cells << (p.iapPrice >= kGiftPrice ? QStringLiteral("送1个") : QStringLiteral("无"));
    cells << p.validDurationFormatted();
    return cells;
}

QPixmap roundedPicture(const QString& path, int size, int radius)
{
    // Drawn at twice the logical size for sharp edges: size 30 makes a 60 by 60 pixel image, while
    // the painter goes on working in 0 to 30.
    const qreal dpr = 2.0;
    QPixmap source(path);
    QPixmap out(QSize(size, size) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    p.setClipPath(clip);
    // A picture that fails to load leaves the result transparent but still of the full size.
    if (!source.isNull())
        p.drawPixmap(QRect(0, 0, size, size), source);
    return out;
}

} // namespace

// The package cells: square cells at most kCellMax wide, kCellGap apart in
// both directions, as many to a row as fit. Its height follows from its
// width alone, so that the scroll area around it settles on one layout
// (whether its scroll bar shows or not) instead of laying it out again on
// every turn.
class PackageGrid : public QWidget {
public:
    PackageGrid()
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setCards(QList<PackageCard*> cards)
    {
        // The list does not own the cards; they are children of the grid. Its length affects the
        // height, so the parent layout has to be told as well as the cards placed.
        m_cards = std::move(cards);
        updateGeometry();
        layOut();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return cellsFor(width).height; }
    QSize sizeHint() const override { return {kCellMax, heightForWidth(kCellMax)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        layOut();
    }

private:
    struct Cells {
        int columns = 1;
        int cell = 0;
        int cellHeight = 0;
        int height = 0;
    };

    Cells cellsFor(int width) const
    {
        Cells c;
        // Keeps the defaults: height 0 and one column. Without cards the formula below would give
        // 0 rows and a height of -10, and layOut divides by columns, which must not be 0.
        if (width <= 0 || m_cards.isEmpty())
            return c;
        // Each cell brings one gap except the last, hence the gap added to the width. Rounding up
        // keeps cells within kCellMax: width 470 gives 480 / 160 = 3 columns of 150, and width 500
        // gives 3.19, so 4 columns of 117.
        c.columns = qMax(1, int(std::ceil(double(width + kCellGap) / double(kCellMax + kCellGap))));
        // Whole pixels only: at width 500, 470 / 4 is cut to 117, and the 2 pixels left over stay
        // at the right edge.
        c.cell = qMax(0, (width - kCellGap * (c.columns - 1)) / c.columns);
        c.cellHeight = c.cell + PackageCard::kTagOverhang;
        // Rounds up, so a part-filled last row counts: 5 cards in 4 columns take 2 rows.
        const int rows = int((m_cards.size() + c.columns - 1) / c.columns);
        c.height = rows * c.cellHeight + (rows - 1) * kCellGap;
        return c;
    }

    void layOut()
    {
        const Cells c = cellsFor(width());
        // Cards fill row by row: with 4 columns, card 5 goes to column 1 of row 1.
        for (int i = 0; i < m_cards.size(); ++i)
            m_cards.at(i)->setGeometry((i % c.columns) * (c.cell + kCellGap),
                                       (i / c.columns) * (c.cellHeight + kCellGap), c.cell, c.cellHeight);
    }

    QList<PackageCard*> m_cards;
};

namespace {

// The states in which a purchase is over and reset() is due; an order still being created is not
// one of them.
bool isEndState(const PaymentState& s)
{
    return std::holds_alternative<PaymentSuccess>(s) || std::holds_alternative<PaymentFailed>(s) ||
           std::holds_alternative<PaymentCancelled>(s);
}

} // namespace

PurchaseDubbingPackagePage::PurchaseDubbingPackagePage(AppRouter& router, QWidget* parent)
    : QWidget(parent), m_router(&router)
{
    setObjectName(QStringLiteral("PurchaseDubbingPackagePage"));
    setAutoFillBackground(true);
    Container& container = router.container();
    // Every opening reads the price list afresh.
    container.invalidate(purchaseDubbingPackageProvider);
    // Must follow the invalidate above. This one pointer serves the page for its whole life: the
    // signals connect to it and the cards watch it weakly.
    m_packages = container.read(purchaseDubbingPackageProvider);
    m_payment = container.read(paymentStateProvider);
    m_profile = container.read(profileProvider);
    m_toasts = container.read(toastServiceProvider);
    // An end state reached while no page listened was never handled: it must
    // not keep the next purchase from starting.
    if (isEndState(m_payment->state()))
        m_payment->reset();
    // Taken after the reset, so that onPaymentState compares later signals with the state the page
    // really starts from.
    m_lastPayment = m_payment->state();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The callback captures a guard rather than the bare page, and tests it and the router before
    // using either.
    PageGuard self(this, m_router);
    layout->addWidget(new AppBar(QStringLiteral("超值配音包"), [self] {
        if (self && self->m_router)
            self->m_router->remove(self);
    }));

    // Holds the loading, error, empty and content views, of which render() makes one current. The
    // bottom bar sits outside it, so render() has to show or hide the bar separately.
    m_stack = new QStackedWidget;
    layout->addWidget(m_stack, 1);
    m_loadingView = new DefaultLoadingIndicator;
    m_loadingView->setObjectName(QStringLiteral("purchaseLoading"));
    m_stack->addWidget(m_loadingView);
    // Only a container: render() puts a new indicator in it for each error, since the message may
    // differ.
    m_errorHolder = new QWidget;
    m_errorHolder->setObjectName(QStringLiteral("purchaseError"));
    new QVBoxLayout(m_errorHolder);
    m_errorHolder->layout()->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_errorHolder);
    m_emptyView = new DefaultEmptyIndicator(QStringLiteral("暂无数据"));
    m_emptyView->setObjectName(QStringLiteral("purchaseEmpty"));
    m_stack->addWidget(m_emptyView);

    // Content: grid, gift banner, benefits table, tips.
    m_contentScroll = bareScrollArea(QStringLiteral("purchaseContent"), true); // its cards take the keyboard
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    m_grid = new PackageGrid;
    m_grid->setObjectName(QStringLiteral("packageGrid"));
    column->addWidget(m_grid);

    m_giftBanner = styledPanel(QStringLiteral("giftBanner"));
    auto* gift = new QHBoxLayout(m_giftBanner);
    gift->setContentsMargins(12, 8, 12, 8);
    gift->setSpacing(0);
    gift->addWidget(label(QStringLiteral("首次实付满")));
    gift->addWidget(label(QStringLiteral("98元"), "giftHighlight"));
    gift->addWidget(label(QStringLiteral("就送Lumbix1个")));
    gift->addStretch();
    auto* lumbix = new QLabel;
    lumbix->setFixedSize(30, 30);
    lumbix->setPixmap(roundedPicture(QStringLiteral(":/assets/images/ic_recommend_lumbix.png"), 30, 6));
    gift->addWidget(lumbix);
    column->addWidget(m_giftBanner);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* icon = new QLabel;
    icon->setFixedSize(26, 26);
    icon->setPixmap(renderSvgIcon(QStringLiteral(":/assets/svgs/ic_dubbing_package_benefit.svg"), QSize(26, 26),
                                  QColor(), 2.0));
    heading->addWidget(icon);
    heading->addWidget(label(QStringLiteral("所选配音包权益"), "benefitTitle"));
    heading->addStretch();
    column->addLayout(heading);

    // Holds just the scroll area for now. renderContent inserts the row labels to its left,
    // outside the scrolled part, so they stay in place while the columns move.
    m_benefitRow = new QHBoxLayout;
    m_benefitRow->setSpacing(0);
    m_benefitScroll = bareScrollArea(QStringLiteral("benefitScroll"), false); // its columns take the keyboard
    m_benefitScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applyAppScrollBehavior(m_benefitScroll);
    m_benefitRow->addWidget(m_benefitScroll, 1);
    column->addLayout(m_benefitRow);
    // Drives the scroll bar's value, so the strip moves as it would under the user's hand;
    // centerSelectedPackage sets start and end.
    m_scrollAnimation = new QPropertyAnimation(m_benefitScroll->horizontalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(260);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);

    auto* tips = label(QStringLiteral("温馨提示：\n1.如叠加购买配音包，则先消耗较早过期的条数\n2.配音包服务为虚拟商品，购买后不支持无理由退款"),
                       nullptr, QStringLiteral("purchaseTips"));
    tips->setWordWrap(true);
    tips->setProperty("textRole", QStringLiteral("subdued"));
    column->addWidget(tips);
    column->addStretch();
    m_contentScroll->setWidget(content);
    applyAppScrollBehavior(m_contentScroll);
    m_stack->addWidget(m_contentScroll);

    // Bottom bar of the selected package.
    m_bottomBar = styledPanel(QStringLiteral("purchaseBottomBar"));
    auto* bar = new QHBoxLayout(m_bottomBar);
    bar->setContentsMargins(16, 10, 16, 10);
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    auto* priceLine = new QHBoxLayout;
    priceLine->setSpacing(0);
    m_barPrice = label(QString(), "priceAccent", QStringLiteral("barPrice"));
    priceLine->addWidget(m_barPrice, 0, Qt::AlignBottom);
    priceLine->addWidget(label(QStringLiteral("(有效期")), 0, Qt::AlignBottom);
    m_barValidity = label(QString(), "validityHighlight", QStringLiteral("barValidity"));
    priceLine->addWidget(m_barValidity, 0, Qt::AlignBottom);
    priceLine->addWidget(label(QStringLiteral(")")), 0, Qt::AlignBottom);
    priceLine->addStretch();
    left->addLayout(priceLine);
    auto* agreement = new QPushButton(QStringLiteral("支付即同意《消费协议》"));
    agreement->setObjectName(QStringLiteral("agreementLink"));
    agreement->setProperty("buttonStyle", QStringLiteral("link"));
    agreement->setCursor(Qt::PointingHandCursor);
    connect(agreement, &QPushButton::clicked, this, &PurchaseDubbingPackagePage::openDubbingPackageAgreement);
    left->addWidget(agreement, 0, Qt::AlignLeft);
    bar->addLayout(left, 1);
    m_payButton = new QPushButton(QStringLiteral("立即支付"));
    m_payButton->setObjectName(QStringLiteral("payButton"));
    m_payButton->setFixedSize(125, 42);
    m_payButton->setAccessibleName(QStringLiteral("立即支付"));
    // A click leaves the focus where it was: the button turns disabled while
    // paying, and the focus would otherwise jump to the first card.
    m_payButton->setFocusPolicy(Qt::TabFocus);
    connect(m_payButton, &QPushButton::clicked, this, &PurchaseDubbingPackagePage::onPurchase);
    // The layout inside the button centres the spinner where the text stands, which is why
    // renderPayButton clears the text while the spinner shows.
    auto* spinnerLayout = new QHBoxLayout(m_payButton);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_paySpinner = new Spinner(20, 2.0);
    m_paySpinner->setObjectName(QStringLiteral("paySpinner"));
    spinnerLayout->addWidget(m_paySpinner, 0, Qt::AlignCenter);
    bar->addWidget(m_payButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_bottomBar);

    connect(m_packages.get(), &Notifier::stateChanged, this, &PurchaseDubbingPackagePage::onPriceListChanged);
    connect(m_payment.get(), &Notifier::stateChanged, this, &PurchaseDubbingPackagePage::onPaymentState);
    // Goes straight to render(), not onPriceListChanged: a new profile can add or remove the gift
    // but moves no selection, so nothing needs centring.
    connect(m_profile.get(), &Notifier::stateChanged, this, &PurchaseDubbingPackagePage::render);
    // The signals report only later changes, so the states already present are drawn once by hand.
    render();
    renderPayButton();
}

// Stops the animation before the base destructor deletes the children, which include both the
// animation and the scroll bar it moves.
PurchaseDubbingPackagePage::~PurchaseDubbingPackagePage() { m_scrollAnimation->stop(); }

bool PurchaseDubbingPackagePage::isShown() const { return pageShown(this, m_router); }

bool PurchaseDubbingPackagePage::showsGift() const
{
    // Until the profile has loaded, the gift stays hidden. Its arrival calls render(), where the
    // changed answer makes renderContent rebuild the table.
    const auto* loaded = std::get_if<ProfileStateLoaded>(&m_profile->state());
    return loaded && !loaded->profile.isAgency;
}

// These pointers are good only until the next rebuild in renderContent, which deletes the cards
// and columns.
QList<PackageCard*> PurchaseDubbingPackagePage::cards() const { return m_cards; }
QList<BenefitColumn*> PurchaseDubbingPackagePage::benefitColumns() const { return m_columns; }

void PurchaseDubbingPackagePage::render()
{
    const PurchaseDubbingPackageState& state = m_packages->state();
    if (std::holds_alternative<PurchaseDubbingPackageLoading>(state)) {
        m_stack->setCurrentWidget(m_loadingView);
        m_bottomBar->hide();
        return;
    }
    if (const auto* error = std::get_if<PurchaseDubbingPackageError>(&state)) {
        QLayoutItem* old;
        // takeAt hands over the layout item, and deleting that does not delete its widget, so both
        // go here. Otherwise repeated errors would pile up indicators.
        while ((old = m_errorHolder->layout()->takeAt(0))) {
            delete old->widget();
            delete old;
        }
        PageGuard self(this, m_router);
        m_errorHolder->layout()->addWidget(new DefaultErrorIndicator(error->message, [self] {
            if (self)
                self->m_packages->load();
        }));
        m_stack->setCurrentWidget(m_errorHolder);
        m_bottomBar->hide();
        return;
    }
    // std::get throws if the state holds another alternative, so a new kind of state needs its own
    // branch above this line.
    const auto& loaded = std::get<PurchaseDubbingPackageLoaded>(state);
    if (loaded.packages.isEmpty()) {
        // Nothing on sale: no bar, since there is no package to pay for.
        m_stack->setCurrentWidget(m_emptyView);
        m_bottomBar->hide();
        return;
    }
    renderContent(loaded);
    m_stack->setCurrentWidget(m_contentScroll);
    m_bottomBar->show();
}

void PurchaseDubbingPackagePage::renderContent(const PurchaseDubbingPackageLoaded& loaded)
{
    const bool gift = showsGift();
    // A changed selection alone must not rebuild: it can arrive from inside a card's own toggled
    // signal, and the rebuild would delete that card while it is still emitting. The list and the
    // gift flag are what the widgets are built from, so a change in either does rebuild.
    if (!m_contentBuilt || loaded.packages != m_shownPackages || gift != m_shownGift) {
        m_contentBuilt = true;
        m_shownPackages = loaded.packages;
        m_shownGift = gift;
        // Empties the grid's list before the cards are deleted, so that no resize or layout can
        // reach a dangling pointer.
        m_grid->setCards({});
        qDeleteAll(m_cards);
        m_cards.clear();
        for (int i = 0; i < loaded.packages.size(); ++i) {
            auto* card = new PackageCard(loaded.packages.at(i), m_grid);
            // The index is fixed at this point, which holds because any change to the list builds
            // new cards.
            selectOnToggle(card, i, m_packages);
            // A child created under a parent that is already visible stays hidden until it is
            // shown explicitly.
            card->show();
            m_cards.append(card);
        }
        m_grid->setCards(m_cards);

        m_giftBanner->setVisible(gift);
        // One label for each cell of benefitCells, in the same order; a row added here needs its
        // cell there.
        QStringList labels{QStringLiteral("功能权限"), QStringLiteral("单条字数")};
        if (gift)
            labels << QStringLiteral("Lumbix");
        labels << QStringLiteral("有效期");
        // Deleting a widget also takes it out of its layout, so position 0 is again the place left
        // of the scroll area.
        delete m_labelColumn;
        m_labelColumn = new BenefitColumn(labels, false);
        m_benefitRow->insertWidget(0, m_labelColumn);
        // Drops the pointers only. The old columns are children of the old strip and are deleted
        // with it below.
        m_columns.clear();
        auto* strip = new QWidget;
        strip->setObjectName(QStringLiteral("benefitStrip"));
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (int i = 0; i < loaded.packages.size(); ++i) {
            auto* col = new BenefitColumn(benefitCells(loaded.packages.at(i), gift));
            col->setAccessibleDescription(loaded.packages.at(i).name);
            selectOnToggle(col, i, m_packages);
            row->addWidget(col);
            m_columns.append(col);
        }
        // The scroll area does not resize its widget, so the strip has to take the full width of
        // its columns itself.
        strip->adjustSize();
        // takeWidget passes ownership to the caller, so the old strip is deleted here; on the
        // first build there is none, and deleting null is harmless.
        delete m_benefitScroll->takeWidget();
        m_benefitScroll->setWidget(strip);
        m_benefitStrip = strip;
        // Exactly as tall as the labels beside it, 4 rows with the gift and 3 without, since
        // vertical scroll bars are off.
        m_benefitScroll->setFixedHeight(BenefitColumn::kRowHeight * int(labels.size()));
    }
    renderSelection(loaded);
}

void PurchaseDubbingPackagePage::renderSelection(const PurchaseDubbingPackageLoaded& loaded)
{
    // setChecked fires the toggled handlers, which compare with the notifier's state. Pass the
    // current state here: with an older one, checking a card would select its index anew.
    for (int i = 0; i < m_cards.size(); ++i)
        m_cards.at(i)->setChecked(i == loaded.selectedIndex);
    for (int i = 0; i < m_columns.size(); ++i)
        m_columns.at(i)->setChecked(i == loaded.selectedIndex);
    // Without a selected package the bar keeps its earlier texts.
    if (const DubbingPackageConfig* selected = loaded.selected()) {
        m_barPrice->setText(QStringLiteral("￥") + selected->iapPriceYuan());
        m_barValidity->setText(selected->validDurationFormatted());
    }
}

void PurchaseDubbingPackagePage::renderPayButton()
{
    const bool busy = std::holds_alternative<PaymentCreatingOrder>(m_payment->state());
    m_payButton->setEnabled(!busy);
    m_payButton->setText(busy ? QString() : QStringLiteral("立即支付"));
    m_paySpinner->setVisible(busy);
}


void PurchaseDubbingPackagePage::onPriceListChanged()
{
    const auto* now = std::get_if<PurchaseDubbingPackageLoaded>(&m_packages->state());
    // The previous state tells a moved selection or a freshly loaded list, which both call for
    // centring, from other changes, which leave the strip where the user scrolled it.
    const auto* before = std::get_if<PurchaseDubbingPackageLoaded>(&m_packages->previousState());
    render();
    if (now && (!before || before->selectedIndex != now->selectedIndex)) {
        PageGuard self(this, m_router);
        // Waits for the event loop, so that a rebuilt strip can be laid out before the viewport
        // width and the scroll bar's maximum are read. With the page as context, the call is
        // dropped if the page goes first.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->centerSelectedPackage();
        });
    }
}

void PurchaseDubbingPackagePage::centerSelectedPackage()
{
    const auto* loaded = std::get_if<PurchaseDubbingPackageLoaded>(&m_packages->state());
    const int visible = m_benefitScroll->viewport()->width();
    // The call comes late, so everything is checked again: the list may be reloading, the page
    // covered, or the viewport still without a width.
    if (!loaded || !isShown() || !m_benefitStrip || visible <= 0)
        return;
    QScrollBar* bar = m_benefitScroll->horizontalScrollBar();
    // The middle of the selected column minus half the viewport. If kWidth were 100 and the
    // viewport 300 wide, index 3 would give 300 + 50 - 150 = 200, while index 0 would give -100,
    // held at 0. The upper bound stops at the strip's end.
    const int target = qBound(0, loaded->selectedIndex * BenefitColumn::kWidth + BenefitColumn::kWidth / 2 - visible / 2,
                              bar->maximum());
    // Starts from the bar's present value, so a selection made during a running animation carries
    // on from there without a jump.
    m_scrollAnimation->stop();
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

void PurchaseDubbingPackagePage::onPaymentState()
{
    // A copy, because reset() below replaces the notifier's state while this function still reads
    // the old one, the failure message included.
    const PaymentState state = m_payment->state();
    if (state == m_lastPayment)
        return;
    // Stored before any reset(), whose own state change can call this slot again: the nested call
    // must see a new state, and the end state must not be handled twice.
    m_lastPayment = state;
    renderPayButton();
    if (std::holds_alternative<PaymentSuccess>(state)) {
        m_payment->reset();
        detach(m_profile->refreshProfile());
        // The package paid for, whatever is selected now.
        std::optional<DubbingPackageConfig> bought = m_buying;
        // m_buying is empty when the payment was not started from this page object, for example
        // when it was already running as the page opened. The current selection then stands in.
        if (!bought) {
            if (const auto* loaded = std::get_if<PurchaseDubbingPackageLoaded>(&m_packages->state()); loaded && loaded->selected())
                bought = *loaded->selected();
        }
        if (bought)
            OceanEngineTracker::trackPurchase(bought->price, bought->id, bought->name);
        m_buying.reset();
        // Kept last in the branch: tracking and clean-up are done before the page is removed.
        if (m_router)
            m_router->remove(this, true);
    } else if (const auto* failed = std::get_if<PaymentFailed>(&state)) {
        const QString message = failed->message;
        // Forgotten on failure and cancellation too, so that a later success is not credited to a
        // package whose payment ended.
        m_buying.reset();
        m_toasts->show(message);
        m_payment->reset();
    } else if (std::holds_alternative<PaymentCancelled>(state)) {
        m_buying.reset();
        m_toasts->show(QStringLiteral("已取消支付"));
        m_payment->reset();
    }
}

void PurchaseDubbingPackagePage::onPurchase()
{
    // Does not rely on the disabled button alone: a second call while an order is being created
    // would overwrite m_buying.
    if (std::holds_alternative<PaymentCreatingOrder>(m_payment->state()))
        return;
    const auto* loaded = std::get_if<PurchaseDubbingPackageLoaded>(&m_packages->state());
    if (!loaded || !loaded->selected())
        return;
    // Remembered before the payment starts, since the selection can change while it runs and
    // onPaymentState needs the package actually paid for.
    m_buying = *loaded->selected();
    detach(m_payment->purchaseDubbingPackage(*loaded->selected()));
}

void PurchaseDubbingPackagePage::openDubbingPackageAgreement()
{
    if (!m_router)
        return;
    RouteArgs args;
    args.pathParameters.insert(QStringLiteral("name"), QStringLiteral("dubbing_package_agreement"));
    args.queryParameters.insert(QStringLiteral("title"), QStringLiteral("消费协议"));
    // Detached because the page uses no result from the agreement; closing it changes nothing
    // here.
    detach(m_router->push(QStringLiteral("markdown"), args));
}

} // namespace vemora
