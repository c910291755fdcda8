#pragma once

#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QStackedWidget;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class BluetoothOffHint;
class DeviceRow;
class OverlayDialog;
class Paginator;
class ToastService;
class TransferProgressValues;
class UsageRing;

// Manages the audio on a connected voice box: the box with the share of its
// storage in use, the audio files of its current folder (delete one, erase
// all), and adding finished works or local MP3/WAV files. The link is handed
// over connected and ready and is never owned here; leaving the page cancels a
// running upload and disconnects it.
class DeviceManagePage : public QWidget {
    Q_OBJECT
public:
    DeviceManagePage(AppRouter& router, QPointer<rcsp::JieliRcspService> link,
                     std::optional<QString> deviceDisplayName, int vid, int pid, QWidget* parent = nullptr);
    ~DeviceManagePage() override;

    bool isLoading() const { return m_isLoading; }
    bool isBluetoothOff() const { return m_bluetoothOff; }
    const QList<rcsp::FileInfo>& files() const { return m_files; }
    qint64 freeSpace() const { return m_freeSpace; }
    qint64 totalSpace() const { return m_totalSpace; }
    const QString& deviceName() const { return m_deviceName; }
    int vid() const { return m_vid; }
    int pid() const { return m_pid; }
    int usedPercent() const { return usedPercent(m_totalSpace, m_freeSpace); }
    // The progress values of the running (or last) batch, none before one.
    TransferProgressValues* progressValues() const;

    // The used share in whole percent, halves away from zero; 0 without a total.
    static int usedPercent(qint64 totalKb, qint64 freeKb);

protected:
    void changeEvent(QEvent* event) override;

private:
    bool isShown() const;
    QCoro::Task<> loadAll(bool showLoading = true);
    bool checkReady();
    QCoro::Task<> addAudio();
    QCoro::Task<> importLocalFile();
    QCoro::Task<QStringList> pickFromFilePicker();
    QCoro::Task<> showStorageFullDialog();
    void closeProgressDialogs();
    QCoro::Task<> formatStorage();
    QCoro::Task<> deleteFile(rcsp::FileInfo file);
    static QCoro::Task<> disconnectOnExit(QPointer<rcsp::JieliRcspService> link, std::chrono::milliseconds settle);
    TransferProgressValues* openProgressDialog();

    void render();
    QWidget* buildDeviceCard();
    QWidget* buildAudioList();
    QWidget* buildAudioItem(const rcsp::FileInfo& file);
    QWidget* buildCleanButton();
    QWidget* buildBottomButtons();

    QPointer<AppRouter> m_router;
    QPointer<rcsp::JieliRcspService> m_link;
    std::optional<QString> m_deviceDisplayName;
    int m_vid = 0;
    int m_pid = 0;
    std::shared_ptr<ToastService> m_toasts;
    std::chrono::milliseconds m_downloadLimit{30000};
    std::chrono::milliseconds m_afterCancel{300};
    QMetaObject::Connection m_adapterSubscription;

    QList<rcsp::FileInfo> m_files;
    bool m_isLoading = true;
    bool m_bluetoothOff = false;
    qint64 m_freeSpace = 0;
    qint64 m_totalSpace = 0;
    QString m_deviceName;
    QPointer<TransferProgressValues> m_progress;

    QStackedWidget* m_stack = nullptr;
    BluetoothOffHint* m_hint = nullptr;
    QWidget* m_content = nullptr;
    Paginator* m_paginator = nullptr;
    QWidget* m_loadingView = nullptr;
    DeviceRow* m_deviceCard = nullptr;
    QVBoxLayout* m_cards = nullptr;
};

} // namespace vemora
