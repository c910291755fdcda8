/*
 * Routes a method call to the handler registered under the channel's name, through one
 * process-wide map that every MethodChannel object shares.
 */
#include "shared/services/platform_channel.h"

#include <QHash>

namespace vemora {

namespace {
QHash<QString, MethodChannel::Handler>& handlers()
{
    static QHash<QString, MethodChannel::Handler> map;
    return map;
}
} // namespace

void MethodChannel::setHandler(const QString& channel, Handler handler)
{
    if (handler)
        handlers().insert(channel, std::move(handler));
    else
        handlers().remove(channel);
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariantMap arguments) const
{
    const auto it = handlers().constFind(m_name);
    if (it == handlers().constEnd()) {
        throw MissingPluginException(
            QStringLiteral("MissingPluginException(No implementation found for method %1 on channel %2)")
                .arg(method, m_name)
                .toStdString());
    }
    // Copied into the coroutine frame, so the handler and its captures survive the await even if
    // setHandler replaces or removes the entry meanwhile.
    Handler handler = *it;
    co_return co_await handler(std::move(method), std::move(arguments));
}

} // namespace vemora
