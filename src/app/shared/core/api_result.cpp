/*
 * Turns a failure caught around a backend call into an ApiError. An HttpFailure yields the error
 * already attached to it, else one read from the "error" object of its body, else internalServer.
 */
#include "shared/core/api_result.h"

#include <QJsonObject>

namespace vemora {

std::optional<ApiError> extractApiError(const HttpFailure& failure)
{
    if (failure.error())
        return failure.error();
    if (failure.response()) {
        const QJsonValue body = failure.response()->data;
        if (body.isObject()) {
            const QJsonValue inner = body.toObject().value(QStringLiteral("error"));
            if (inner.isObject()) {
                try {
                    return ApiError::fromJson(inner.toObject());
                } catch (const JsonFormatError&) {
                    return std::nullopt;
                }
            }
        }
    }
    return std::nullopt;
}

namespace detail {

// Call only from inside a catch handler: a bare throw with no active exception ends the program.
// ApiError is caught before its base std::exception, or its kind would be lost.
ApiError apiErrorFromCurrentException()
{
    try {
        throw;
    } catch (const HttpFailure& f) {
        return extractApiError(f).value_or(ApiError(ApiErrorType::internalServer));
    } catch (const ApiError& e) {
        return e;
    } catch (const std::exception& e) {
        return ApiError(ApiErrorType::internalServer, QString::fromUtf8(e.what()));
    } catch (...) {
        return ApiError(ApiErrorType::internalServer, QStringLiteral("unknown failure"));
    }
}

} // namespace detail
} // namespace vemora
