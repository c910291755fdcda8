#pragma once

#include "shared/providers/container.h"
#include "shared/services/platform_channel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace vemora {

// An authorisation answer of the WeChat app: the state text of the request it
// answers and the code (empty when absent).
struct WechatAuthResponse {
    QString state;
    QString code;
};

// Which build of a mini program to open or share.
enum class WechatMiniProgramType { release, test, preview };

// A mini-program card to share.
struct WechatMiniProgramShareModel {
    QString webPageUrl; // shown by WeChat versions without mini programs
    QString userName;   // the mini program's account id
    QString path;
    QString title;
    QString description;
    QByteArray thumbData; // JPEG, at most 120 KiB
    std::optional<QByteArray> hdImageData;
    WechatMiniProgramType miniProgramType = WechatMiniProgramType::release;
};

// The client side of the WeChat SDK bridge, over the method channel
// "wechat_sdk". This desktop has no native side for it: every call fails, is
// logged, and answers like an uninstalled app (false).
class WechatBridge : public QObject {
    Q_OBJECT
public:
    static inline const QString channelName = QStringLiteral("wechat_sdk");

    QCoro::Task<bool> isWeChatInstalled();
    // Asks the app for an authorisation; false when the request was not sent.
    QCoro::Task<bool> sendAuth(QString scope, QString state);

    // Opens a mini program's page in the app; false when the request was not sent.
    QCoro::Task<bool> openMiniProgram(QString userName, QString path, WechatMiniProgramType type);
    // Shares a mini-program card; false when it was not sent.
    QCoro::Task<bool> shareMiniProgram(WechatMiniProgramShareModel model);

    // Called by a native side when the app answers an authorisation.
    void deliverAuthResponse(const WechatAuthResponse& response) { emit authResponse(response); }

signals:
    void authResponse(const vemora::WechatAuthResponse& response);

private:
    QCoro::Task<bool> invokeBool(QString method, QVariantMap arguments);
    MethodChannel m_channel{channelName};
};

inline const Provider<WechatBridge> wechatBridgeProvider{
    "wechatBridgeProvider", [](Container&) { return std::make_shared<WechatBridge>(); }};

} // namespace vemora
