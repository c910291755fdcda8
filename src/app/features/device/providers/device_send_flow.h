#pragma once

#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

namespace vemora {

class DeviceBindingNotifier;
class ToastService;
class TransferProgressValues;

// How sending one file to a box ended.
struct DeviceSendOutcome {
    enum class Kind {
        sent,          // the file is on the box; the link is still connected
        connectFailed, // the box could not be connected
        noStorage,     // the box has no storage
        tooLarge,      // the file is larger than the whole storage (`totalKb`)
        storageFull,   // the file is larger than the free space
        uploadFailed,  // the upload itself failed (`message`)
        failed,        // anything else went wrong on the way (`message`)
    };
    Kind kind = Kind::failed;
    qint64 totalKb = -1;
    QString message;
};

// The pauses of the send flow.
struct DeviceSendTiming {
    std::chrono::milliseconds storageReread{1000}; // before the second read of a box without a selected storage
};

// Sends the local file `filePath` to `device` over `link` under `fileName`:
// connects the box unless the link is ready on it already, binds it to the
// account when it is not bound yet, reads its storage (twice when the first
// read selected none), clears its temporary files, checks the file against the
// total and the free space and uploads it. Each step's status and the upload's
// percent go to `progress` (may be gone). Never raises.
QCoro::Task<DeviceSendOutcome> sendFileToDevice(QPointer<rcsp::JieliRcspService> link, rcsp::BleDevice device,
                                                QString filePath, QString fileName,
                                                std::shared_ptr<DeviceBindingNotifier> bindings,
                                                std::shared_ptr<ToastService> toasts,
                                                QPointer<TransferProgressValues> progress, DeviceSendTiming timing);

} // namespace vemora
