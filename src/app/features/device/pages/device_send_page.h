/*
 * Keeps little state of its own: the boxes and the scan's status live in the session that the
 * getters forward to, and the page adds the selection, the send flag and the dialog. The
 * coroutines lead from startFlow through startScan to sendFile, and render turns the state into
 * widgets. closeDown ends the page's part for good.
 */
#pragma once

#include "features/device/providers/device_scan_session.h"
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;

namespace vemora {

class AppRouter;
class DeviceBindingNotifier;
class OverlayDialog;
class ScanStage;
class ToastService;
class TransferProgressValues;
struct DevicePageTiming;

// Sends one local audio file to a voice box: scans, lets the user pick a box,
// connects the shared link, binds the box to the account when it is not bound
// yet, checks the box's storage and uploads the file with a progress dialog.
class DeviceSendPage : public QWidget {
    Q_OBJECT
public:
    DeviceSendPage(AppRouter& router, QString filePath, QString fileName, QWidget* parent = nullptr);
    ~DeviceSendPage() override;

    const QString& filePath() const { return m_filePath; }
    const QString& fileName() const { return m_fileName; }
    bool isBluetoothOff() const { return m_bluetoothOff; }
    bool isScanning() const { return m_scan->isScanning(); }
    bool hasScanFailed() const { return m_scan->hasFailed(); }
    bool isSending() const { return m_sending; }
    const QList<rcsp::BleDevice>& devices() const { return m_scan->devices(); }
    std::optional<QString> selectedDeviceId() const { return m_selectedDeviceId; }
    TransferProgressValues* progressValues() const { return m_progress; }

    // "0KB", "512KB", "2.0MB", "1.0GB".
    static QString formatDeviceCapacity(qint64 kb);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    bool isShown() const;
    void closeDown();
    QCoro::Task<> startFlow();
    QCoro::Task<> startScan();
    void toggleSelection(const QString& id);
    QCoro::Task<> sendFile();
    void showProgressDialog();
    void dismissDialog();
    QCoro::Task<> showStorageFullDialog();
    void setProgressStatus(const QString& status);
    void render();
    QWidget* buildFileCard();

    QPointer<AppRouter> m_router;
    QString m_filePath;
    QString m_fileName;
    std::shared_ptr<ToastService> m_toasts;
    // Null until the constructor has found the user signed in.
    std::shared_ptr<DeviceBindingNotifier> m_bindings;
    QPointer<rcsp::JieliRcspService> m_rcspService;
    // The type is only declared here, so the destructor has to be defined in the .cpp, where it is
    // complete.
    std::unique_ptr<DevicePageTiming> m_timing;
    QMetaObject::Connection m_adapterSubscription;
    QMetaObject::Connection m_lifecycleSubscription;
    bool m_bluetoothOff = false;
    DeviceScanSession* m_scan = nullptr;
    // An id rather than a position, so it still fits when the list grows.
    std::optional<QString> m_selectedDeviceId;
    // Set for the length of a send and cleared on failure; after a success it stays set, because
    // the page is being removed.
    bool m_sending = false;
    TransferProgressValues* m_progress = nullptr;
    bool m_progressDialogShown = false;
    // Once true it is never reset, so a page that was closed down cannot be used again.
    bool m_closed = false;
    QPointer<OverlayDialog> m_progressDialog;

    ScanStage* m_stage = nullptr;
    QPushButton* m_sendButton = nullptr;
};

} // namespace vemora
