/*
 * Builds one-line text forms of the voice box's capabilities and target information; the device
 * text embeds the capabilities text.
 */
#include "features/device/services/jieli_rcsp/models/device_info.h"

#include <QStringList>

namespace vemora::rcsp {

QString DeviceCapabilities::toString() const
{
    QStringList words;
    if (supportsUsb)
        words << QStringLiteral("USB");
    if (supportsSd)
        words << QStringLiteral("SD");
    return QStringLiteral("Capabilities(") + words.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString DeviceInfo::toString() const
{
    // An absent text prints as null, which keeps it distinct from a present but empty one.
    const auto orNull = [](const std::optional<QString>& text) { return text ? *text : QStringLiteral("null"); };
    // The ids print in hex and the rest in decimal. All values are substituted in one pass, so a
    // "%1" inside a version text stays literal.
    return QStringLiteral("DeviceInfo(vid=0x%1, pid=0x%2, uid=0x%3, protocol=%4, maxMtu=%5, version=%6(%7), uuid=%8, "
                          "capabilities=%9)")
        .arg(QString::number(vid, 16), QString::number(pid, 16), QString::number(uid, 16), orNull(protocol),
             QString::number(maxMtu), orNull(version), QString::number(versionCode), orNull(uuid),
             capabilities.toString());
}

} // namespace vemora::rcsp
