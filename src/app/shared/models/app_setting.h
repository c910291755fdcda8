#pragma once

#include <QJsonObject>
#include <QString>

namespace vemora {

// Server settings read at start-up: links the backend may change without a release.
struct AppSetting {
    QString wechatCustomerServiceLink;
    QString dubbingPackagePromotionImage;
    QString appHelpLink;
    QString lumbixHelpLink;

    bool operator==(const AppSetting&) const = default;

    // Each key optional, a string or null; another type throws JsonFormatError.
    static AppSetting fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

} // namespace vemora
