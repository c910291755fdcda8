/*
 * Takes one file through connecting, binding, storage checks and upload on a single link, and
 * turns each way it can end into a DeviceSendOutcome. The link is only a guarded pointer, so it is
 * checked again after the waits before it is used. Expected failures return their own kind, while
 * exceptions, including a link that has gone, end in the catch as `failed`. The link is not
 * disconnected here on any path.
 */
#include "features/device/providers/device_send_flow.h"

#include "features/device/providers/device_bind_flow.h"
#include "features/device/providers/transfer_progress_values.h"

#include <QFileInfo>

#include <QCoro/QCoroTimer>

#include <exception>
#include <stdexcept>

namespace vemora {

using rcsp::BleDevice;
using rcsp::JieliRcspService;
using rcsp::UdiskConnectionState;
using Kind = DeviceSendOutcome::Kind;

namespace {

// The file's size in KB, rounded up; throws when the file cannot be read.
qint64 fileSizeKb(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !info.isReadable())
        throw std::runtime_error(QStringLiteral("无法读取文件长度: %1").arg(path).toStdString());
    // Rounds up so that a started kilobyte counts in full: 1024 bytes give 1, 1025 give 2, and an
    // empty file gives 0.
    return (info.size() + 1023) / 1024;
}

void setStatus(const QPointer<TransferProgressValues>& progress, const QString& status)
{
    if (progress)
        progress->setStatus(status);
}

// Called after a wait, since the link may have been destroyed during it. The exception reaches
// sendFileToDevice's catch and becomes the outcome's message.
void requireLink(const QPointer<JieliRcspService>& link)
{
    if (!link)
        throw std::runtime_error("设备连接已释放");
}

} // namespace

QCoro::Task<DeviceSendOutcome> sendFileToDevice(QPointer<JieliRcspService> link, BleDevice device, QString filePath,
                                                QString fileName, std::shared_ptr<DeviceBindingNotifier> bindings,
                                                std::shared_ptr<ToastService> toasts,
                                                QPointer<TransferProgressValues> progress, DeviceSendTiming timing)
{
    try {
        requireLink(link);
        // A link left ready by an earlier attempt is reused only when it holds
        // the chosen box; connect() disconnects another one first.
        const auto connectedDevice = link->ble()->connectedDevice();
        // Both conditions matter: a link that is connected but not yet ready, or ready on another
        // box, goes through connect() again.
        const bool readyOnChosen = link->connectionState() == UdiskConnectionState::ready && connectedDevice
            && connectedDevice->id == device.id;
        if (!readyOnChosen) {
            const auto connected = co_await link->connect(device, true);
            requireLink(link);
            if (connected.isErr())
                co_return DeviceSendOutcome{Kind::connectFailed, -1, connected.error().message()};
        }
        setStatus(progress, QStringLiteral("正在绑定设备..."));
        // A binding that fails is only logged there, so the file is still sent.
        co_await ensureDeviceBound(device, link, bindings, toasts);
        requireLink(link);

        setStatus(progress, QStringLiteral("正在获取存储信息..."));
        co_await link->getStorageDevices();
        // A link that has gone skips the second read here and is reported by requireLink() just
        // after.
        if (link && !link->selectedStorage()) {
            co_await QCoro::sleepFor(timing.storageReread);
            if (link)
                co_await link->getStorageDevices();
        }
        requireLink(link);
        co_await link->cleanTempFiles();
        requireLink(link);
        if (!link->selectedStorage())
            co_return DeviceSendOutcome{Kind::noStorage, -1, {}};

        setStatus(progress, QStringLiteral("正在检查存储空间..."));
        const qint64 sizeKb = fileSizeKb(filePath);
        const auto total = co_await link->getTotalSpace();
        requireLink(link);
        const auto free = co_await link->getFreeSpace();
        requireLink(link);
        // -1 marks a size that could not be read; its check is then skipped and the upload is
        // tried anyway.
        const qint64 totalKb = total.isOk() ? total.value() : -1;
        const qint64 freeKb = free.isOk() ? free.value() : -1;
        // The total is checked before the free space, because a file larger than the whole storage
        // would also fail the second check and be reported as merely full. A 5000 KB file gives
        // tooLarge on a total of 4000, and storageFull on a total of 8000 with 3000 free. An exact
        // fit passes.
        if (totalKb >= 0 && totalKb < sizeKb)
            co_return DeviceSendOutcome{Kind::tooLarge, totalKb, {}};
        if (freeKb >= 0 && freeKb < sizeKb)
            co_return DeviceSendOutcome{Kind::storageFull, totalKb, {}};

        setStatus(progress, QStringLiteral("数据正在传输中，请不要中断"));
        // Captures the guarded pointer by value, so the progress object may be destroyed during
        // the upload and later reports are ignored.
        auto onProgress = [progress](const rcsp::TransferProgress& p) {
            if (progress)
                progress->setPercent(p.percent());
        };
        const auto uploaded = co_await link->uploadFile(filePath, onProgress, fileName);
        if (uploaded.isErr())
            co_return DeviceSendOutcome{Kind::uploadFailed, totalKb, uploaded.error().message()};
        co_return DeviceSendOutcome{Kind::sent, totalKb, {}};
    } catch (const std::exception& e) {
        // The total is reported as -1 here even if it had been read before the exception.
        co_return DeviceSendOutcome{Kind::failed, -1, QString::fromUtf8(e.what())};
    }
}

} // namespace vemora
