#pragma once

namespace vemora {

// The sign-in route's optional extra: start a WeChat authorisation at once.
enum class LoginAction { wechat };

} // namespace vemora
