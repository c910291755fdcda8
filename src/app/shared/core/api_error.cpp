/*
 * Maps the backend's error codes to a fixed set of kinds and carries them as exceptions. One
 * table, indexed by the enumeration's value, supplies each kind's name, wire code, status and
 * default message; a hash built from it on first use serves the opposite direction, from wire code
 * to kind. ApiError::fromJson reads an error object through that lookup, and toJson writes one
 * back. Text shown to users comes from toString, which prefers the error's own message to the
 * table's.
 */
#include "shared/core/api_error.h"

#include <QJsonValue>

#include <array>
#include <unordered_map>

namespace vemora {

namespace {

// A status of 0 marks the kinds that stand for no HTTP answer: time-out, network error and
// cancellation. The message is UTF-8, the name and wire code plain ASCII, which is why they are
// converted differently below.
struct KindInfo {
    const char* name;
    const char* type;
    int status;
    const char* message;
};

// Order is the enumeration's order.
constexpr std::array<KindInfo, kApiErrorTypeCount> kKinds{{
    {"invalidRequest", "invalid_request_error", 400, "请求参数错误"},
    {"authentication", "authentication_error", 401, "登录已失效，请重新登录"},
    {"permission", "permission_error", 403, "权限不足，无法执行此操作"},
    {"notFound", "not_found_error", 404, "请求的资源不存在"},
    {"rateLimit", "rate_limit_error", 429, "请求过于频繁，请稍后重试"},
    {"internalServer", "internal_server_error", 500, "服务器错误，请稍后重试"},
    {"phoneBindingRequired", "phone_binding_required", 422, "请先绑定手机号"},
    {"insufficientBalance", "insufficient_balance", 422, "余额不足，请充值"},
    {"quotaExceeded", "quota_exceeded", 422, "配额已用尽"},
    {"conflict", "conflict_error", 422, "资源冲突，请重试"},
    {"outOfStock", "out_of_stock", 422, "库存不足"},
    {"authVerificationCodeInvalid", "auth_verification_code_invalid", 422, "验证码错误，请重新输入"},
    {"authVerificationCodeExpired", "auth_verification_code_expired", 422, "验证码已过期，请重新获取"},
    {"authPhoneNotRegistered", "auth_phone_not_registered", 422, "该手机号未注册"},
    {"authPasswordIncorrect", "auth_password_incorrect", 422, "密码错误，请重试"},
    {"authPhoneAlreadyBound", "auth_phone_already_bound", 422, "该手机号已被其他账号绑定"},
    {"authWechatAlreadyBound", "auth_wechat_already_bound", 422, "该微信已被其他账号绑定"},
    {"authAccessTokenExpired", "auth_access_token_expired", 401, "登录已过期"},
    {"authAccessTokenInvalid", "auth_access_token_invalid", 401, "登录状态异常"},
    {"authRefreshTokenExpired", "auth_refresh_token_expired", 401, "登录已过期，请重新登录"},
    {"authRefreshTokenInvalid", "auth_refresh_token_invalid", 401, "登录状态异常，请重新登录"},
    {"authPendingTokenExpired", "auth_pending_token_expired", 422, "绑定已超时，请重新登录"},
    {"authPendingTokenInvalid", "auth_pending_token_invalid", 422, "绑定凭证无效，请重新登录"},
    {"smsSendCooldown", "sms_send_cooldown", 429, "发送太频繁，请稍后重试"},
    {"smsDailyLimitReached", "sms_daily_limit_reached", 429, "今日发送次数已达上限"},
    {"ttsCacheExpired", "tts_cache_expired", 404, "TTS 缓存已过期"},
    {"bgmCacheExpired", "bgm_cache_expired", 404, "BGM 缓存已过期"},
    {"connectionTimeout", "connection_timeout", 0, "网络连接超时，请检查网络"},
    {"networkError", "network_error", 0, "网络错误，请检查网络连接"},
    {"requestCancelled", "request_cancelled", 0, "请求已取消"},
}};

// The enumeration value is the row number: notFound is 3, and row 3 holds status 404. A new kind
// therefore needs its row at the same position and kApiErrorTypeCount raised with it, or later
// kinds read their neighbour's row.
const KindInfo& info(ApiErrorType kind) { return kKinds[size_t(kind)]; }

// Wire code -> kind, built once by walking the kinds in order.
const QHash<QString, ApiErrorType>& typeMap()
{
    // A function-local static is initialised once even when threads race for it, and is only read
    // afterwards.
    static const QHash<QString, ApiErrorType> map = [] {
        QHash<QString, ApiErrorType> m;
        for (int i = 0; i < kApiErrorTypeCount; ++i)
            m.insert(QString::fromLatin1(kKinds[size_t(i)].type), ApiErrorType(i));
        return m;
    }();
    return map;
}

} // namespace

namespace api_error_type {

QString type(ApiErrorType kind) { return QString::fromLatin1(info(kind).type); }
int statusCode(ApiErrorType kind) { return info(kind).status; }
QString defaultMessage(ApiErrorType kind) { return QString::fromUtf8(info(kind).message); }
QString name(ApiErrorType kind) { return QString::fromLatin1(info(kind).name); }
QString toString(ApiErrorType kind) { return QStringLiteral("ApiErrorType.") + name(kind); }

// The match is case-sensitive: "quota_exceeded" is found, "Quota_Exceeded" is not.
std::optional<ApiErrorType> fromType(const QString& code)
{
    const auto& map = typeMap();
    auto it = map.constFind(code);
    if (it == map.constEnd())
        return std::nullopt;
    return *it;
}

// Kinds that a token refresh does not address. They share status 401 with the two access token
// kinds below, so the decision has to go by kind and not by status.
bool shouldRedirectToLogin(ApiErrorType kind)
{
    return kind == ApiErrorType::authentication || kind == ApiErrorType::authRefreshTokenExpired
        || kind == ApiErrorType::authRefreshTokenInvalid;
}

// Disjoint from the login set above: no kind asks for both a refresh and a new login. The plain
// authentication kind is not refreshed.
bool shouldAttemptTokenRefresh(ApiErrorType kind)
{
    return kind == ApiErrorType::authAccessTokenExpired || kind == ApiErrorType::authAccessTokenInvalid;
}

ApiErrorType fromIndex(int index)
{
    // Valid indexes are 0 to 29; casting another number would make a kind without a table row.
    if (index < 0 || index >= kApiErrorTypeCount)
        throw std::out_of_range("ApiErrorType index out of range");
    return ApiErrorType(index);
}

} // namespace api_error_type

ApiError::ApiError(ApiErrorType type, std::optional<QString> message, std::optional<QJsonObject> details)
    : m_type(type), m_message(std::move(message)), m_details(std::move(details))
{
    // what() returns a bare pointer, so the bytes must live in the object. They are made last
    // because toString reads the message and the type.
    m_what = toString().toUtf8();
}

ApiError ApiError::fromType(const QString& code, std::optional<QString> message,
                            std::optional<QJsonObject> details)
{
    // An unknown code becomes internalServer and is itself not kept; the message and details given
    // with it are.
    const auto kind = api_error_type::fromType(code).value_or(ApiErrorType::internalServer);
    return ApiError(kind, std::move(message), std::move(details));
}

ApiError ApiError::fromJson(const QJsonObject& json)
{
    // A missing key and an explicit null both count as absent; any other value that is not a
    // string is refused.
    auto optionalText = [&](const char* key) -> std::optional<QString> {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString())
            throw JsonFormatError(std::string("\"") + key + "\" is not a string");
        return v.toString();
    };
    const auto type = optionalText("type");
    const auto message = optionalText("message");
    std::optional<QJsonObject> details;
    const QJsonValue d = json.value(QLatin1String("details"));
    if (!d.isUndefined() && !d.isNull()) {
        if (!d.isObject())
            throw JsonFormatError("\"details\" is not an object");
        details = d.toObject();
    }
    // For example, {"type": "conflict_error"} gives conflict with the table's message, while
    // {"message": "x"} alone gives internalServer with the text "x".
    if (type)
        return fromType(*type, message, details);
    return ApiError(ApiErrorType::internalServer, message);
}

QJsonObject ApiError::toJson() const
{
    // The message is written as users see it, so an error that had none reads back with the
    // default text as its own message.
    QJsonObject json{{QStringLiteral("type"), api_error_type::type(m_type)},
                     {QStringLiteral("message"), toString()}};
    if (m_details)
        json.insert(QStringLiteral("details"), *m_details);
    return json;
}

QString ApiError::toString() const
{
    // Presence decides, not content: an empty message is returned as empty and does not fall back
    // to the default.
    return m_message ? *m_message : api_error_type::defaultMessage(m_type);
}

} // namespace vemora
