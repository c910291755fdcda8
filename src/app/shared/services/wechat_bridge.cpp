/*
 * Packs each WeChat request into a named argument map and sends it over the method channel. All
 * requests pass through invokeBool, which turns a failed call into a logged false, so callers need
 * no error handling of their own. The method names and argument keys are the contract with the
 * channel's other side and must not change alone.
 */
#include "shared/services/wechat_bridge.h"

#include "utils/logger.h"

namespace vemora {

QCoro::Task<bool> WechatBridge::invokeBool(QString method, QVariantMap arguments)
{
    try {
        // An answer that is missing or cannot be read as a bool becomes false, just like a
        // refusal; only an exception is logged.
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

// True tells only that the request went out. The code arrives later through authResponse, with a
// state text to match it to its request.
QCoro::Task<bool> WechatBridge::sendAuth(QString scope, QString state)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("scope"), scope);
    arguments.insert(QStringLiteral("state"), state);
    co_return co_await invokeBool(QStringLiteral("sendAuth"), std::move(arguments));
}

namespace {
// The numbers the channel expects differ from the enum's own order: preview is 2 here but 1 in its
// declaration position after release and test would suggest otherwise, so a plain cast will not
// do.
int typeNumber(WechatMiniProgramType type)
{
    switch (type) {
    case WechatMiniProgramType::test:
        return 1;
    case WechatMiniProgramType::preview:
        return 2;
    case WechatMiniProgramType::release:
        break;
    }
    return 0;
}
} // namespace

QCoro::Task<bool> WechatBridge::openMiniProgram(QString userName, QString path, WechatMiniProgramType type)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("userName"), userName);
    arguments.insert(QStringLiteral("path"), path);
    arguments.insert(QStringLiteral("miniProgramType"), typeNumber(type));
    // The channel's name for this call differs from the method's own.
    co_return co_await invokeBool(QStringLiteral("launchMiniProgram"), std::move(arguments));
}

QCoro::Task<bool> WechatBridge::shareMiniProgram(WechatMiniProgramShareModel model)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("webPageUrl"), model.webPageUrl);
    arguments.insert(QStringLiteral("userName"), model.userName);
    arguments.insert(QStringLiteral("path"), model.path);
    arguments.insert(QStringLiteral("title"), model.title);
    arguments.insert(QStringLiteral("description"), model.description);
    arguments.insert(QStringLiteral("thumbData"), model.thumbData);
    // Without a large image the key is left out altogether, so the receiver can tell absent from
    // empty.
    if (model.hdImageData)
        arguments.insert(QStringLiteral("hdImageData"), *model.hdImageData);
    arguments.insert(QStringLiteral("miniProgramType"), typeNumber(model.miniProgramType));
    co_return co_await invokeBool(QStringLiteral("shareMiniProgram"), std::move(arguments));
}

} // namespace vemora
