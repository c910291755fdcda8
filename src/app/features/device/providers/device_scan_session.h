#pragma once

#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace vemora {

// One page's scan for voice boxes: the list of boxes found (each once, by id),
// whether a scan runs and whether the last one found nothing in time. Starting
// again replaces the running scan; a scan that has found nothing after the
// fallback time ends as failed and stops the link's scan. The owner says
// through `setActive` whether it still wants results (a page: while shown);
// every change it would show is announced with `changed()` only while active.
class DeviceScanSession : public QObject {
    Q_OBJECT
public:
    explicit DeviceScanSession(std::chrono::milliseconds fallback, QObject* parent = nullptr);

    void setActive(std::function<bool()> active) { m_active = std::move(active); }

    bool isScanning() const { return m_scanning; }
    bool hasFailed() const { return m_failed; }
    const QList<rcsp::BleDevice>& devices() const { return m_devices; }

    // Stops the link's running scan, starts a fresh list and collects what the
    // link finds until its scan ends or this scan is replaced, abandoned or no
    // longer wanted. A link held by a shared pointer is kept alive meanwhile.
    QCoro::Task<> start(QPointer<rcsp::JieliRcspService> link);
    QCoro::Task<> start(std::shared_ptr<rcsp::JieliRcspService> link);
    // The running scan's reader lets go and the list counts as no longer
    // scanning; the link's scan is left to whoever takes the link over.
    void abandon();
    // As abandon(), and stops the link's scan when this session was scanning.
    void close();
    // Empties the list and clears both flags (Bluetooth went off).
    void clear();

signals:
    void changed();

private:
    QCoro::Task<> run(QPointer<rcsp::JieliRcspService> link, std::shared_ptr<rcsp::JieliRcspService> hold);
    void onFallback();
    bool active() const { return !m_active || m_active(); }

    std::function<bool()> m_active;
    QPointer<rcsp::JieliRcspService> m_link;
    QList<rcsp::BleDevice> m_devices;
    bool m_scanning = false;
    bool m_failed = false;
    int m_generation = 0;
    QTimer m_fallback;
};

} // namespace vemora
