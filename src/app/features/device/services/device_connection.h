#pragma once

#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"
#include "shared/providers/container.h"

#include <QPointer>

#include <chrono>
#include <memory>

namespace vemora {

// The durations of the device pages; the defaults are the pages' own, tests
// shorten them.
struct DevicePageTiming {
    std::chrono::milliseconds scanFallback{20000};    // a scan that finds nothing ends
    std::chrono::milliseconds manageLimit{15000};     // finding and connecting a bound box
    std::chrono::milliseconds storageRetryPause{600}; // between reads of a fresh link's storage
    std::chrono::milliseconds storageReread{1000};    // the send page's second storage read
    std::chrono::milliseconds afterDisconnect{500};   // settling after a disconnect
    std::chrono::milliseconds beforeBinding{300};     // after the scan-and-bind page returned
    std::chrono::milliseconds workDownloadLimit{30000}; // one work's audio fetched for a box
    std::chrono::milliseconds afterCancel{300};         // a cancelled upload settles before the disconnect
};

// The device link the device tab, the send page and the audio manager share,
// over the host's radio (none: Bluetooth reads as off). It is created on first
// read and lives as long as the provider container; no page disposes it. The
// scan-and-bind page makes links of its own here, over the same radio.
class DeviceConnection {
public:
    explicit DeviceConnection(BleRadio* radio, rcsp::JieliRcspService::Options options = {},
                              DevicePageTiming timing = {});
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    rcsp::JieliRcspService* shared();
    // A new, independent link; the caller owns it.
    std::unique_ptr<rcsp::JieliRcspService> createLink() const;
    const DevicePageTiming& timing() const { return m_timing; }

    // Attempts to connect the shared link to a bound box take a number each. An
    // attempt abandoned at its time limit may still complete later: it drops
    // what it connected only while no newer attempt has started.
    int beginAttempt() { return ++m_attempts; }
    bool isLatestAttempt(int attempt) const { return attempt == m_attempts; }

private:
    QPointer<BleRadio> m_radio;
    rcsp::JieliRcspService::Options m_options;
    DevicePageTiming m_timing;
    std::unique_ptr<rcsp::JieliRcspService> m_shared;
    int m_attempts = 0;
};

extern const Provider<DeviceConnection> deviceConnectionProvider;

// The route extra "rcspService" of the audio manager carries the link as this
// (Qt declares QPointer of a QObject type as a metatype itself), so a link that
// is gone by the time the page is built reads as none.
using RcspServicePointer = QPointer<rcsp::JieliRcspService>;

} // namespace vemora
