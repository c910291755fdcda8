#pragma once

#include <QString>

#include <variant>

namespace vemora {

namespace auth_state {
struct Initial {
    bool operator==(const Initial&) const = default;
};
struct Loading {
    bool operator==(const Loading&) const = default;
};
struct Authenticated {
    QString accessToken;
    QString refreshToken;
    bool phoneBindingRequired = false;
    bool operator==(const Authenticated&) const = default;
};
struct Unauthenticated {
    bool operator==(const Unauthenticated&) const = default;
};
struct PendingPhoneBinding {
    QString pendingToken;
    bool operator==(const PendingPhoneBinding&) const = default;
};
struct Error {
    QString message;
    QString errorType; // wire code of the error kind
    bool operator==(const Error&) const = default;
};
} // namespace auth_state

// The sign-in state.
using AuthState = std::variant<auth_state::Initial, auth_state::Loading, auth_state::Authenticated,
                               auth_state::Unauthenticated, auth_state::PendingPhoneBinding, auth_state::Error>;

// "AuthState.initial()", "AuthState.error(message: ..., errorType: ...)". Tokens
// are masked: the text form may go into a log line.
QString toString(const AuthState& state);

inline bool isAuthenticated(const AuthState& state)
{
    return std::holds_alternative<auth_state::Authenticated>(state);
}

} // namespace vemora
