#include "shared/services/wechat_bridge.h"

#include "utils/logger.h"

namespace vemora {

QCoro::Task<bool> WechatBridge::invokeBool(QString method, QVariantMap arguments)
{
    try {
        const QVariant answer = co_await m_channel.invokeMethod(method, std::move(arguments));
        co_return answer.toBool();
    } catch (const std::exception& e) {
        log.e(QStringLiteral("[WechatBridge] %1 failed").arg(method), QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<bool> WechatBridge::isWeChatInstalled()
{
    co_return co_await invokeBool(QStringLiteral("isWeChatInstalled"), {});
}

QCoro::Task<bool> WechatBridge::sendAuth(QString scope, QString state)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("scope"), scope);
    arguments.insert(QStringLiteral("state"), state);
    co_return co_await invokeBool(QStringLiteral("sendAuth"), std::move(arguments));
}

} // namespace vemora
