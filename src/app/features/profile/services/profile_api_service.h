#pragma once

#include "features/profile/models/user_profile.h"
#include "shared/core/api_result.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>

#include <memory>

namespace vemora {

class ApiClient;

// The account API: profile, feedback and bound identities.
class ProfileApiService {
public:
    explicit ProfileApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    QCoro::Task<ApiResult<UserProfile>> getProfile();
    QCoro::Task<ApiResult<ApiVoid>> submitFeedback(QString content);
    // "provider" goes out once per name, and not at all for an empty list.
    QCoro::Task<ApiResult<QList<Identity>>> getIdentities(QStringList providers);

private:
    std::shared_ptr<ApiClient> m_client;
};

extern const Provider<ProfileApiService> profileApiServiceProvider;

} // namespace vemora
