#pragma once

#include <QString>

namespace vemora::client_identity {

// The values by which this client names itself to the backend and to the
// attribution channel. They are fixed wire values the backend knows; they are
// kept here, in one place, and nowhere else.
inline const QString platformHeader = QStringLiteral("macos");   // "X-Platform"
inline const QString appChannel = QStringLiteral("AppStore");    // "X-App-Channel", attribution channel
inline const QString loginPlatform = QStringLiteral("ios");      // "platform" of the login body
inline const QString wechatScene = QStringLiteral("mobile");     // "wechat_scene" of the login body
inline const QString countryCode = QStringLiteral("+86");        // "country_code" of the code request
inline const QString paymentChannel = QStringLiteral("wechat");  // purchase attribution
inline const QString purchaseContentType = QStringLiteral("dubbing_package");
inline const QString currency = QStringLiteral("¥");

} // namespace vemora::client_identity
