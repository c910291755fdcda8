#pragma once

#include "platform/host_info.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <utility>

namespace vemora::host {

// The system's name and its own version from the text of an os-release file:
// NAME without a trailing "GNU/Linux" ("Linux" when absent), and VERSION_ID
// (empty when absent, as on rolling releases).
std::pair<QString, QString> osNameAndVersion(const QByteArray& osRelease);

class HostInfoPlugin : public QObject, public HostInfoService {
    Q_OBJECT
public:
    using QObject::QObject;
    HostInformation hostInformation() override;
};

} // namespace vemora::host
