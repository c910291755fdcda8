#pragma once

#include "features/auth/models/token_pair.h"

#include <QJsonObject>

#include <optional>

namespace vemora {

// Answer of the code request.
struct SendCodeResponse {
    int resendAfter = 60;
    int codeLength = 6;
    bool operator==(const SendCodeResponse&) const = default;
    // Throws JsonFormatError for a key of the wrong type.
    static SendCodeResponse fromJson(const QJsonObject& json);
};

// Answer of a sign-in.
struct AuthResponse {
    std::optional<TokenPair> tokens; // only with a non-empty "access_token"
    bool isNewUser = false;
    bool phoneBindingRequired = false;
    std::optional<QString> pendingToken;
    bool operator==(const AuthResponse&) const = default;
    static AuthResponse fromJson(const QJsonObject& json);
};

// Answer of a binding with a pending token.
struct BindPhoneResponse {
    TokenPair tokens; // each text empty when absent
    bool isNewUser = false;
    bool operator==(const BindPhoneResponse&) const = default;
    static BindPhoneResponse fromJson(const QJsonObject& json);
};

} // namespace vemora
