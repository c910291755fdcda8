/*
 * Stacks three pages, the Bluetooth hint, the failed view and the list, and lets the owner switch
 * between them with showFor(). The constructor builds all three once, so switching keeps their
 * widgets. When showFor() returns true the list is on top and the owner fills it through status()
 * and rows().
 */
#include "features/device/widgets/scan_stage.h"

#include "features/device/providers/device_scan_session.h"
#include "features/device/widgets/bluetooth_off_hint.h"
#include "features/device/widgets/device_page_parts.h"
#include "features/device/widgets/scan_failed_view.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vemora {

namespace {

const QString kScanFailedMessage = QStringLiteral("长时间未发现设备，请点击重试");

} // namespace

ScanStage::ScanStage(AppRouter& router, const QString& accessibleName, std::function<void()> onRetry,
                     const std::function<QWidget*()>& makeHeader, QLayout* footer, QWidget* parent)
    : QStackedWidget(parent)
{
    m_hint = new BluetoothOffHint(router);
    addWidget(m_hint);
    // `makeHeader` runs here and again for the list, because a widget can have only one parent and
    // each page needs its own header.
    m_failed = new ScanFailedView(kScanFailedMessage, std::move(onRetry), makeHeader ? makeHeader() : nullptr);
    addWidget(m_failed);

    m_list = new QWidget;
    auto* listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    auto* scroll = plainScrollArea(accessibleName);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->setSpacing(12);
    if (makeHeader)
        bodyLayout->addWidget(makeHeader());
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("scanStatus"));
    m_status->setProperty("textRole", QStringLiteral("subdued"));
    bodyLayout->addWidget(m_status);
    // The rows have a layout of their own, so whatever the page appends stays between the status
    // line and the spinner.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(12);
    bodyLayout->addLayout(m_rows);
    m_spinner = new Spinner(36, 3.0);
    m_spinner->setObjectName(QStringLiteral("scanSpinner"));
    bodyLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    applyAppScrollBehavior(scroll);
    // The footer sits outside the scroll area, so it stays in place while the rows scroll.
    listLayout->addWidget(scroll, 1);
    if (footer)
        listLayout->addLayout(footer);
    addWidget(m_list);
}

bool ScanStage::showFor(bool bluetoothOff, bool adapterMissing, const DeviceScanSession& scan)
{
    // The order is the priority: with Bluetooth off the hint wins even if the scan has failed too.
    if (bluetoothOff) {
        m_hint->setAdapterMissing(adapterMissing);
        setCurrentWidget(m_hint);
        return false;
    }
    if (scan.hasFailed()) {
        setCurrentWidget(m_failed);
        return false;
    }
    setCurrentWidget(m_list);
    // Worked out only in this call, so showFor() has to run again once the first device arrives
    // for the spinner to go away.
    m_spinner->setVisible(scan.isScanning() && scan.devices().isEmpty());
    return true;
}

} // namespace vemora
