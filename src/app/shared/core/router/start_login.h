#pragma once

namespace vemora {

class AppRouter;

// Whether a sign-in page ("/login", "/captcha", "/bind-phone") is on top.
bool isLoginRouteActive(const AppRouter& router);
// Opens the sign-in page unless a sign-in page is already showing.
void startLogin(AppRouter& router);

} // namespace vemora
