/*
 * Renders a sign-in state as one line of text, choosing the form by the variant's alternative and
 * passing its tokens through maskToken on the way.
 */
#include "features/auth/models/auth_state.h"

#include "features/auth/models/token_pair.h"

namespace vemora {

namespace {
// Merges one lambda per alternative into a single visitor. std::visit needs a matching call for
// each alternative, so a state added to AuthState without a lambda here stops the build.
template<class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be written out.
template<class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

QString toString(const AuthState& state)
{
    return std::visit(
        Overloaded{
            [](const auth_state::Initial&) { return QStringLiteral("AuthState.initial()"); },
            [](const auth_state::Loading&) { return QStringLiteral("AuthState.loading()"); },
            [](const auth_state::Unauthenticated&) { return QStringLiteral("AuthState.unauthenticated()"); },
            [](const auth_state::Authenticated& s) {
                // The empty refresh token of a sign-in answer that lacked one shows up here as the
                // mask's empty form.
                return QStringLiteral("AuthState.authenticated(accessToken: ") + maskToken(s.accessToken)
                    + QStringLiteral(", refreshToken: ") + maskToken(s.refreshToken)
                    + QStringLiteral(", phoneBindingRequired: ")
                    + (s.phoneBindingRequired ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
            },
            [](const auth_state::PendingPhoneBinding& s) {
                return QStringLiteral("AuthState.pendingPhoneBinding(pendingToken: ") + maskToken(s.pendingToken)
                    + QLatin1Char(')');
            },
            [](const auth_state::Error& s) {
                return QStringLiteral("AuthState.error(message: ") + s.message + QStringLiteral(", errorType: ")
                    + s.errorType + QLatin1Char(')');
            },
        },
        state);
}

} // namespace vemora
