#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace vemora {

// The error kinds of the backend road, in their fixed order.
enum class ApiErrorType {
    invalidRequest,
    authentication,
    permission,
    notFound,
    rateLimit,
    internalServer,
    phoneBindingRequired,
    insufficientBalance,
    quotaExceeded,
    conflict,
    outOfStock,
    authVerificationCodeInvalid,
    authVerificationCodeExpired,
    authPhoneNotRegistered,
    authPasswordIncorrect,
    authPhoneAlreadyBound,
    authWechatAlreadyBound,
    authAccessTokenExpired,
    authAccessTokenInvalid,
    authRefreshTokenExpired,
    authRefreshTokenInvalid,
    authPendingTokenExpired,
    authPendingTokenInvalid,
    smsSendCooldown,
    smsDailyLimitReached,
    ttsCacheExpired,
    bgmCacheExpired,
    connectionTimeout,
    networkError,
    requestCancelled,
};

inline constexpr int kApiErrorTypeCount = 30;

namespace api_error_type {
// Wire code, e.g. "quota_exceeded".
QString type(ApiErrorType kind);
int statusCode(ApiErrorType kind);
QString defaultMessage(ApiErrorType kind);
// The kind's own name, e.g. "notFound".
QString name(ApiErrorType kind);
// "ApiErrorType.notFound".
QString toString(ApiErrorType kind);
// The kind whose wire code equals `code` exactly; none for any other text.
std::optional<ApiErrorType> fromType(const QString& code);
bool shouldRedirectToLogin(ApiErrorType kind);
bool shouldAttemptTokenRefresh(ApiErrorType kind);
ApiErrorType fromIndex(int index);
} // namespace api_error_type

// A malformed JSON body (a key holding a value of the wrong type).
class JsonFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error of the backend road. Also thrown as an exception inside calls that
// tryApiCall wraps. Equality and hashing go by kind only.
class ApiError : public std::exception {
public:
    explicit ApiError(ApiErrorType type, std::optional<QString> message = std::nullopt,
                      std::optional<QJsonObject> details = std::nullopt);

    ApiErrorType type() const { return m_type; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<QJsonObject>& details() const { return m_details; }

    // Throws JsonFormatError when a key holds a value of the wrong JSON type.
    static ApiError fromJson(const QJsonObject& json);
    static ApiError fromType(const QString& code, std::optional<QString> message = std::nullopt,
                             std::optional<QJsonObject> details = std::nullopt);
    QJsonObject toJson() const;

    // The message, or the kind's default message: the text users see.
    QString toString() const;
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const ApiError& other) const { return m_type == other.m_type; }

private:
    ApiErrorType m_type;
    std::optional<QString> m_message;
    std::optional<QJsonObject> m_details;
    QByteArray m_what;
};

inline size_t qHash(const ApiError& e, size_t seed = 0) { return ::qHash(int(e.type()), seed); }

} // namespace vemora
