/*
 * Carries the outcome of an operation as either a value or a shared, immutable error. Result keeps
 * an Ok or an Err in one variant; callers test the side or let when() choose, and then read the
 * value or error. Text output runs through valueText, which selects a format from the value's type
 * at compile time.
 */
#pragma once

#include <QDebug>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vemora::rcsp {

enum class UdiskErrorType {
    notConnected,
    connectionFailed,
    timeout,
    noStorageSelected,
    operationFailed,
    invalidOperation,
    transferFailed,
};

QString toString(UdiskErrorType type);

// A failure of the device link. Errors compare by identity: two errors built
// from the same kind and message are different errors.
class UdiskError {
public:
    UdiskError(UdiskErrorType type, QString message, std::optional<int> code = std::nullopt)
        : m_type(type), m_code(code), m_message(std::move(message)) {}

    UdiskErrorType type() const { return m_type; }
    std::optional<int> code() const { return m_code; }
    const QString& message() const { return m_message; }
    QString toString() const;

    // A copy would count as a different error under identity comparison, so errors are passed
    // around by UdiskErrorPtr instead.
    UdiskError(const UdiskError&) = delete;
    UdiskError& operator=(const UdiskError&) = delete;

private:
    UdiskErrorType m_type;
    std::optional<int> m_code;
    QString m_message;
};

using UdiskErrorPtr = std::shared_ptr<const UdiskError>;

// The error made here has no code; one with a code has to be constructed directly.
inline UdiskErrorPtr makeUdiskError(UdiskErrorType type, QString message)
{
    return std::make_shared<const UdiskError>(type, std::move(message));
}

// The shared constant errors; errors with a variable part are made where they occur.
namespace udisk_errors {
const UdiskErrorPtr& notConnected();
const UdiskErrorPtr& noStorageSelected();
} // namespace udisk_errors

// Wrapping the value keeps success and failure apart by type, even if T were itself an error
// pointer.
template<typename T>
struct Ok {
    T value;
    bool operator==(const Ok&) const = default;
};

struct Err {
    UdiskErrorPtr error;
    bool operator==(const Err& other) const { return error == other.error; }
};

namespace detail {
template<typename T>
QString valueText(const T& value)
{
    // The order of these tests matters. bool is also arithmetic and would print as 1 or 0 if
    // tested later, and QString has begin(), end() and size(), so it must be caught before the
    // list branch.
    if constexpr (std::is_same_v<T, std::monostate>) {
        return QStringLiteral("null");
    } else if constexpr (requires { value.toString(); }) {
        return value.toString();
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (std::is_arithmetic_v<T>) {
        return QString::number(value);
    } else if constexpr (std::is_convertible_v<T, QString>) {
        return QString(value);
    } else if constexpr (requires { value.begin(); value.end(); value.size(); }) {
        QString text = QStringLiteral("[");
        bool first = true;
        // Items go through the same rules, so nested lists {1, 2} and {3} print as [[1, 2], [3]];
        // an empty list prints as [].
        for (const auto& item : value) {
            if (!first)
                text += QStringLiteral(", ");
            first = false;
            text += valueText(item);
        }
        return text + QLatin1Char(']');
    } else {
        QString text;
        // The last resort needs a QDebug stream operator for T; without one this does not compile.
        QDebug(&text).noquote().nospace() << value;
        return text;
    }
}
} // namespace detail

// The outcome of a device-link operation. An operation without a value uses
// T = std::monostate (Result<Void>).
template<typename T>
class Result {
public:
    // Both constructors are implicit so that a function can return an Ok or an Err directly.
    Result(Ok<T> ok) : m_v(std::move(ok)) {}
    Result(Err err) : m_v(std::move(err)) {}

    bool isOk() const { return std::holds_alternative<Ok<T>>(m_v); }
    bool isErr() const { return !isOk(); }
    // std::get throws std::bad_variant_access on the wrong side, so check isOk() first.
    const T& value() const { return std::get<Ok<T>>(m_v).value; }
    T& value() { return std::get<Ok<T>>(m_v).value; }
    const UdiskErrorPtr& errorPtr() const { return std::get<Err>(m_v).error; }
    // The pointer is dereferenced unchecked, so an Err must hold a non-null error.
    const UdiskError& error() const { return *errorPtr(); }

    // Runs exactly one handler and hands back what it returned.
    template<typename OnErr, typename OnOk>
    decltype(auto) when(OnErr&& err, OnOk&& ok) const
    {
        // Both handlers must return the same type, since the return type is deduced from both
        // statements. A handler that returns a reference into the value ties it to this Result's
        // lifetime.
        if (isOk())
            return std::invoke(std::forward<OnOk>(ok), value());
        return std::invoke(std::forward<OnErr>(err), error());
    }

    bool operator==(const Result& other) const = default;

    QString toString() const
    {
        if (isErr())
            return QStringLiteral("Err(") + error().toString() + QLatin1Char(')');
        return QStringLiteral("Ok(") + detail::valueText(value()) + QLatin1Char(')');
    }

private:
    std::variant<Ok<T>, Err> m_v;
};

using Void = std::monostate;

inline Result<Void> okVoid() { return Ok<Void>{}; }

} // namespace vemora::rcsp
