/*
 * Turns the JSON answers of the sign-in requests into plain structs, with defaults standing in for
 * absent keys. Integers go through one strict helper, texts and flags through the shared json
 * helpers; the three parsers are independent and keep no state.
 */
#include "features/auth/models/auth_responses.h"

#include "shared/core/api_error.h"
#include "shared/models/json_fields.h"

#include <cmath>

namespace vemora {

namespace {

// Absent and null both give nullopt, so the caller picks the default with value_or. A whole number
// passes even when written 60.0; 60.5 and the text "60" throw, and so does 3000000000, which is
// whole but beyond int.
std::optional<int> optionalInt(const QJsonObject& json, const char* key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble() || std::floor(v.toDouble()) != v.toDouble())
        throw JsonFormatError(std::string("\"") + key + "\" is not an integer");
    // Checked before converting: a value beyond int does not convert.
    if (!(v.toDouble() > -2147483649.0 && v.toDouble() < 2147483648.0))
        throw JsonFormatError(std::string("\"") + key + "\" is out of range");
    return int(v.toDouble());
}

} // namespace

SendCodeResponse SendCodeResponse::fromJson(const QJsonObject& json)
{
    SendCodeResponse r;
    // The default covers an absent or null key only: a 0 from the backend stays 0, and the code
    // page then offers its resend link at once.
    r.resendAfter = optionalInt(json, "resend_after").value_or(60);
    r.codeLength = optionalInt(json, "code_length").value_or(6);
    optionalInt(json, "expire_in"); // checked, not kept
    return r;
}

AuthResponse AuthResponse::fromJson(const QJsonObject& json)
{
    AuthResponse r;
    const auto access = json::optString(json, "access_token");
    // An empty access token counts as none, so tokens is set only when there is one to sign in
    // with; a missing refresh token becomes an empty text.
    if (access && !access->isEmpty())
        r.tokens = TokenPair{*access, json::optString(json, "refresh_token").value_or(QString())};
    r.isNewUser = json::optBool(json, "is_new_user").value_or(false);
    r.phoneBindingRequired = json::optBool(json, "phone_binding_required").value_or(false);
    r.pendingToken = json::optString(json, "pending_token");
    return r;
}

BindPhoneResponse BindPhoneResponse::fromJson(const QJsonObject& json)
{
    BindPhoneResponse r;
    r.tokens.accessToken = json::optString(json, "access_token").value_or(QString());
    r.tokens.refreshToken = json::optString(json, "refresh_token").value_or(QString());
    r.isNewUser = json::optBool(json, "is_new_user").value_or(false);
    return r;
}

} // namespace vemora
