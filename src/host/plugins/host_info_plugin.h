#pragma once

#include "platform/host_info.h"

#include <QObject>

namespace vemora::host {

class HostInfoPlugin : public QObject, public HostInfoService {
    Q_OBJECT
public:
    using QObject::QObject;
    HostInformation hostInformation() override;
};

} // namespace vemora::host
