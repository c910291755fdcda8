#pragma once

#include "features/device/models/device_binding_response.h"
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedWidget;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class Container;
class DeviceBindingNotifier;
class DeviceConnection;
class IsAuthenticated;
class ProfileNotifier;
class Paginator;
class ToastService;

// The device tab: the boxes bound to the signed-in account, adding one through
// the scan-and-bind page, renaming and unbinding, and opening the audio
// manager on the shared link once the chosen box is found, connected and
// confirmed to be the bound one.
class DeviceListPage : public QWidget {
    Q_OBJECT
public:
    DeviceListPage(Container& container, AppRouter& router, QWidget* parent = nullptr);
    ~DeviceListPage() override;

    bool isConnecting() const { return m_connecting; }
    bool isAdding() const { return m_adding; }
    // What the page shows: "signedOut", "loading", "error" or "list".
    QString showing() const;

private:
    bool isShown() const;
    void watchBindings();
    void render();
    void retry();

    QCoro::Task<> addDevice();
    QCoro::Task<> unbindDevice(DeviceBindingResponse binding);
    QCoro::Task<> remarkDevice(DeviceBindingResponse binding);
    QCoro::Task<> manageDevice(DeviceBindingResponse binding);
    QCoro::Task<bool> scanConnectVerify(QPointer<rcsp::JieliRcspService> link, DeviceBindingResponse binding,
                                        std::shared_ptr<bool> abandoned);
    QCoro::Task<bool> ensureStorageReady(QPointer<rcsp::JieliRcspService> link);

    QWidget* buildDeviceItem(const DeviceBindingResponse& binding);
    QWidget* buildAction(const QString& label, const QString& icon, const QString& objectName,
                         std::function<void()> onTap);
    QWidget* buildAddButton();
    QWidget* buildEmptyState();
    QWidget* buildRecommendSection();
    QWidget* buildProductCard();
    // The recommendation shows only for a loaded profile of a user who is not an agency user.
    bool showsRecommendation() const;
    void watchProfile();

    Container& m_container;
    QPointer<AppRouter> m_router;
    std::shared_ptr<ToastService> m_toasts;
    std::shared_ptr<IsAuthenticated> m_signedIn;
    std::shared_ptr<DeviceBindingNotifier> m_bindings;
    std::shared_ptr<DeviceConnection> m_connection;
    QMetaObject::Connection m_bindingsSubscription;
    std::shared_ptr<ProfileNotifier> m_profile;
    bool m_connecting = false;
    bool m_adding = false;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_signedOutView = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorView = nullptr;
    Paginator* m_listView = nullptr;
    QVBoxLayout* m_content = nullptr;
};

} // namespace vemora
