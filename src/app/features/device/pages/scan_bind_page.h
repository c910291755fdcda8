#pragma once

#include "features/device/providers/device_scan_session.h"
#include "features/device/services/device_connection.h"
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace vemora {

class AppRouter;
class ScanStage;
class ToastService;

// Finds voice boxes nearby and binds one: connects it once on a link of its
// own, with the device check, to read its identity, and closes with a
// ScanBindResult. Keys in `boundDeviceIds` are listed as "已绑定".
class ScanBindPage : public QWidget {
    Q_OBJECT
public:
    ScanBindPage(AppRouter& router, QSet<QString> boundDeviceIds, QWidget* parent = nullptr);
    ~ScanBindPage() override;

    bool isBluetoothOff() const { return m_bluetoothOff; }
    bool isScanning() const { return m_scan->isScanning(); }
    bool hasScanFailed() const { return m_scan->hasFailed(); }
    bool isBinding() const { return m_binding; }
    const QList<rcsp::BleDevice>& devices() const { return m_scan->devices(); }
    const QSet<QString>& boundDeviceIds() const { return m_boundDeviceIds; }
    rcsp::JieliRcspService* link() const { return m_link.get(); }

    static bool isTimeoutMessage(const QString& text);

private:
    bool isShown() const;
    QCoro::Task<> checkAndScan();
    QCoro::Task<> startScan();
    QCoro::Task<> bindDevice(rcsp::BleDevice device);
    void showBindFailureToast(const QString& text);
    void render();
    QWidget* buildRow(const rcsp::BleDevice& device);

    QPointer<AppRouter> m_router;
    std::shared_ptr<ToastService> m_toasts;
    QSet<QString> m_boundDeviceIds;
    std::shared_ptr<rcsp::JieliRcspService> m_link;
    QMetaObject::Connection m_adapterSubscription;
    bool m_bluetoothOff = false;
    bool m_binding = false;
    DeviceScanSession* m_scan = nullptr;

    ScanStage* m_stage = nullptr;
};

} // namespace vemora
