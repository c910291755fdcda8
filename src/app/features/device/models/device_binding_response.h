#pragma once

#include <QDebug>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace vemora {

namespace rcsp {
struct BleDevice;
}

// One voice box bound to the account, as the backend keeps it.
struct DeviceBindingResponse {
    QString id;         // the binding's id on the server
    QString deviceMac;  // the device key of the bound box
    QString deviceName; // the advertised name at bind time
    QString deviceUuid; // the box's UUID, hexadecimal without separators; "" when it reported none
    int vid = 0;
    int pid = 0;
    QString remark;     // the user's own name for the box; "" means none
    QString createdAt;  // as received

    bool operator==(const DeviceBindingResponse&) const = default;

    // The remark when there is one, else the advertised name.
    QString displayName() const { return remark.isEmpty() ? deviceName : remark; }

    // Missing or null texts read as "", missing or null numbers as 0, numbers
    // are truncated; a value of another type throws JsonFormatError.
    static DeviceBindingResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

size_t qHash(const DeviceBindingResponse& binding, size_t seed = 0);
QDebug operator<<(QDebug debug, const DeviceBindingResponse& binding);

// The device key of a scanned box: its advertised MAC address when the
// advertisement carried one, else the platform's identifier of the peripheral.
QString deviceKeyOf(const rcsp::BleDevice& device);

// A UUID as bindings keep it: the link's form without its blanks.
QString compactUuid(const std::optional<QString>& uuid);

} // namespace vemora
