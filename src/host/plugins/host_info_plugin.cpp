#include "host_info_plugin.h"

#include <QFile>
#include <QOperatingSystemVersion>
#include <QRegularExpression>
#include <QSysInfo>

#include <stdexcept>

namespace vemora::host {

namespace {
QString readFirstLine(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readLine()).trimmed();
}
} // namespace

HostInformation HostInfoPlugin::hostInformation()
{
    HostInformation info;
    info.osName = QSysInfo::prettyProductName();
    // Kernel version "6.1.0-18-amd64" -> 6.1.0
    const auto match = QRegularExpression(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"))
                           .match(QSysInfo::kernelVersion());
    if (match.hasMatch()) {
        info.majorVersion = match.captured(1).toInt();
        info.minorVersion = match.captured(2).toInt();
        info.patchVersion = match.captured(3).toInt();
    }
    info.model = readFirstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (info.model.isEmpty())
        info.model = QSysInfo::currentCpuArchitecture();
    info.computerName = QSysInfo::machineHostName();
    if (info.computerName.isEmpty() && info.osName.isEmpty())
        throw std::runtime_error("host information unavailable");
    return info;
}

} // namespace vemora::host
