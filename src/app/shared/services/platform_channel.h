#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <stdexcept>

namespace vemora {

// Raised by a call on a channel that has no native side on this platform.
class MissingPluginException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A named channel to a native component, invoked by method name with one map
// of arguments. Native sides register a handler per channel name; on this
// desktop most channels have none, and calling them fails with
// MissingPluginException.
class MethodChannel {
public:
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariantMap arguments)>;

    explicit MethodChannel(QString name) : m_name(std::move(name)) {}

    const QString& name() const { return m_name; }
    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments = {}) const;

    // Installs (or with an empty handler removes) the native side of a channel.
    static void setHandler(const QString& channel, Handler handler);

private:
    QString m_name;
};

} // namespace vemora
