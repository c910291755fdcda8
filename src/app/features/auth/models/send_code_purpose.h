#pragma once

#include <QString>

namespace vemora {

// Why an SMS code is asked for.
enum class SendCodePurpose { login, bindPhone };

// The purpose's wire text: "login", "bind_phone".
inline QString wireText(SendCodePurpose purpose)
{
    return purpose == SendCodePurpose::login ? QStringLiteral("login") : QStringLiteral("bind_phone");
}

} // namespace vemora
