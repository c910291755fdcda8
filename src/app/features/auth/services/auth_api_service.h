#pragma once

#include "features/auth/models/auth_responses.h"
#include "features/auth/models/send_code_purpose.h"
#include "features/auth/models/token_pair.h"
#include "shared/core/api_result.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vemora {

class ApiClient;

// The sign-in endpoints. Every call returns an ApiResult and never raises.
class AuthApiService {
public:
    explicit AuthApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}
    virtual ~AuthApiService() = default;

    QCoro::Task<ApiResult<SendCodeResponse>> sendCode(QString phone, SendCodePurpose purpose);
    QCoro::Task<ApiResult<AuthResponse>> loginWithPhoneCode(QString phone, QString code);
    QCoro::Task<ApiResult<AuthResponse>> loginWithWechat(QString code);
    // Binding while signed in; the given token goes in "Authorization".
    QCoro::Task<ApiResult<ApiVoid>> bindPhone(QString phone, QString code, QString accessToken);
    QCoro::Task<ApiResult<BindPhoneResponse>> bindPhoneWithPending(QString phone, QString code,
                                                                   QString pendingToken);
    QCoro::Task<ApiResult<TokenPair>> refreshToken(QString refreshToken);
    QCoro::Task<ApiResult<ApiVoid>> logout();
    // The logout request with the token captured before the local sign-out.
    QCoro::Task<ApiResult<ApiVoid>> logout(QString accessToken);

private:
    std::shared_ptr<ApiClient> m_client;
};

} // namespace vemora
