#pragma once

#include <QJsonObject>
#include <QString>

namespace vemora {

// The backend's answer about a newer release.
struct UpgradeInfo {
    bool hasUpdate = false;
    bool forceUpdate = false;
    QString latestVersion;
    QString downloadUrl;
    QString description;

    bool operator==(const UpgradeInfo&) const = default;

    // Every key optional (absent or null: false / empty); a value of another
    // type throws JsonFormatError.
    static UpgradeInfo fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

} // namespace vemora
