#pragma once

#include "shared/core/api_error.h"
#include "shared/core/http_failure.h"

#include <QCoro/QCoroTask>
#include <QDebug>

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vemora {

template<typename T>
struct ApiOk {
    T value;
    bool operator==(const ApiOk&) const = default;
};

template<typename T>
struct ApiErr {
    ApiError error;
    bool operator==(const ApiErr& other) const { return error == other.error; }
};

// The outcome of one backend call. For calls without an answer, T is std::monostate.
template<typename T>
class ApiResult {
public:
    ApiResult(ApiOk<T> ok) : m_v(std::move(ok)) {}
    ApiResult(ApiErr<T> err) : m_v(std::move(err)) {}

    bool isOk() const { return std::holds_alternative<ApiOk<T>>(m_v); }
    bool isErr() const { return !isOk(); }
    const T& value() const { return std::get<ApiOk<T>>(m_v).value; }
    T& value() { return std::get<ApiOk<T>>(m_v).value; }
    const ApiError& error() const { return std::get<ApiErr<T>>(m_v).error; }

    // Runs exactly one handler and hands back what it returned.
    template<typename OnErr, typename OnOk>
    decltype(auto) when(OnErr&& err, OnOk&& ok) const
    {
        if (isOk())
            return std::invoke(std::forward<OnOk>(ok), value());
        return std::invoke(std::forward<OnErr>(err), error());
    }

    bool operator==(const ApiResult& other) const = default;

    QString toString() const
    {
        if (isErr())
            return QStringLiteral("ApiErr(") + error().toString() + QLatin1Char(')');
        if constexpr (std::is_same_v<T, std::monostate>) {
            return QStringLiteral("ApiOk(null)");
        } else {
            QString text;
            QDebug(&text).noquote().nospace() << value();
            return QStringLiteral("ApiOk(") + text + QLatin1Char(')');
        }
    }

private:
    std::variant<ApiOk<T>, ApiErr<T>> m_v;
};

using ApiVoid = std::monostate;

// The ApiError that a transport failure carries: the one attached by the error
// interceptor, else the one in an {"error": {...}} body, else none.
std::optional<ApiError> extractApiError(const HttpFailure& failure);

namespace detail {
ApiError apiErrorFromCurrentException();
}

template<typename T>
using ApiValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Runs one backend call and turns every failure into an ApiErr; the returned
// task never throws. A call without an answer gives ApiResult<std::monostate>.
// Inside a coroutine, bind the lambda to a local first:
//   auto call = [client] { return client->get(path); };
//   auto result = co_await tryApiCall(std::move(call));
// g++ 12 destroys an aggregate temporary made anywhere inside a co_await (or
// co_yield) operand twice: a lambda, a braced `T{...}` or `{...}` argument, an
// aggregate awaiter itself (`co_await Awaiter{...}`), an aggregate default
// argument written `= {}`. Such values are bound to named locals first (such a
// default argument is written `= T()`). Temporaries made through a
// user-declared constructor or as `T()`, and values a call returns, are not
// affected. An awaiter bound to a local is awaited as `std::move(local)`:
// under QCoro's await_transform g++ 12 copies an awaiter given as an lvalue.
template<typename Call>
auto tryApiCall(Call call)
    -> QCoro::Task<ApiResult<ApiValueOf<typename std::invoke_result_t<Call>::value_type>>>
{
    using T = typename std::invoke_result_t<Call>::value_type;
    using R = ApiValueOf<T>;
    std::optional<ApiError> failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await call();
            co_return ApiResult<R>(ApiOk<R>{});
        } else {
            T value = co_await call();
            co_return ApiResult<R>(ApiOk<R>{std::move(value)});
        }
    } catch (...) {
        failure = detail::apiErrorFromCurrentException();
    }
    co_return ApiResult<R>(ApiErr<R>{std::move(*failure)});
}

} // namespace vemora
