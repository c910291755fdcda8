/*
 * Declares the widget that offers dubbing packages and pays for the chosen one. Three notifiers,
 * held through shared pointers, supply the price list, the purchase state and the profile, while
 * raw pointers refer to the widgets that present them. The loaded price list carries both the
 * packages and the selected index, so renderContent() and renderSelection() take the same value.
 * The page also stores a payment state, a package list and the package being bought by value, so
 * these copies stay put when a notifier moves on.
 */
#pragma once

#include "features/payment/providers/payment_provider.h"
#include "features/payment/providers/purchase_dubbing_package_provider.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class BenefitColumn;
class PackageCard;
class PackageGrid;
class ProfileNotifier;
class Spinner;
class ToastService;

// "超值配音包": the packages on sale, what the chosen one gives, and its
// purchase. Closes with true after a completed purchase.
class PurchaseDubbingPackagePage : public QWidget {
    Q_OBJECT
public:
    explicit PurchaseDubbingPackagePage(AppRouter& router, QWidget* parent = nullptr);
    ~PurchaseDubbingPackagePage() override;

    // The gift banner and row show for a loaded profile that is not an agency's.
    bool showsGift() const;
    QList<PackageCard*> cards() const;
    QList<BenefitColumn*> benefitColumns() const;
    QScrollArea* benefitScroll() const { return m_benefitScroll; }

private:
    bool isShown() const;
    void render();
    void renderContent(const PurchaseDubbingPackageLoaded& loaded);
    void renderSelection(const PurchaseDubbingPackageLoaded& loaded);
    void renderPayButton();
    void centerSelectedPackage();
    void onPriceListChanged();
    void onPaymentState();
    void onPurchase();
    void openDubbingPackageAgreement();

    // Becomes null by itself once the router is destroyed, so it has to be tested before each use,
    // although the constructor takes a reference.
    QPointer<AppRouter> m_router;
    std::shared_ptr<PurchaseDubbingPackageNotifier> m_packages;
    std::shared_ptr<PaymentNotifier> m_payment;
    std::shared_ptr<ProfileNotifier> m_profile;
    std::shared_ptr<ToastService> m_toasts;
    // A default-constructed variant holds its first alternative, so this is PaymentIdle until
    // something is assigned.
    PaymentState m_lastPayment;
    std::optional<DubbingPackageConfig> m_buying; // the package of the purchase this page started
    QList<DubbingPackageConfig> m_shownPackages;
    bool m_shownGift = false;
    bool m_contentBuilt = false;

    // The widget pointers start as null, and benefitScroll() hands its one out without a check.
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorHolder = nullptr;
    QWidget* m_emptyView = nullptr;
    QScrollArea* m_contentScroll = nullptr;
    PackageGrid* m_grid = nullptr;
    QList<PackageCard*> m_cards;
    QWidget* m_giftBanner = nullptr;
    QHBoxLayout* m_benefitRow = nullptr;
    BenefitColumn* m_labelColumn = nullptr;
    QScrollArea* m_benefitScroll = nullptr;
    QWidget* m_benefitStrip = nullptr;
    QList<BenefitColumn*> m_columns;
    QPropertyAnimation* m_scrollAnimation = nullptr;

    QWidget* m_bottomBar = nullptr;
    QLabel* m_barPrice = nullptr;
    QLabel* m_barValidity = nullptr;
    QPushButton* m_payButton = nullptr;
    Spinner* m_paySpinner = nullptr;
};

} // namespace vemora
