/*
 * Offers the speaker reads as tasks to await, with failures carried in the ApiResult. The service
 * keeps nothing but the shared client, so its calls can be made in any order.
 */
#pragma once

#include "features/speaker/models/speaker.h"
#include "features/speaker/models/speaker_list_response.h"
#include "shared/core/api_result.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vemora {

class ApiClient;

// Reads speakers and speaker categories from the backend.
class SpeakerApiService {
public:
    explicit SpeakerApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    // Sends pageSize as given. The default of 20 does not grow with a longer `ids`, so a caller
    // that lists ids should pass their count as well.
    QCoro::Task<ApiResult<SpeakerListResponse>> getSpeakers(std::optional<QString> categoryId = {},
                                                            QList<qint64> ids = {},
                                                            std::optional<QString> nextCursor = {},
                                                            int pageSize = 20);
    // One speaker; notFound ("发音人不存在") when the backend does not return it.
    QCoro::Task<ApiResult<Speaker>> getSpeakerDetail(qint64 id);
    QCoro::Task<ApiResult<QList<SpeakerCategory>>> getCategories();

private:
    std::shared_ptr<ApiClient> m_client;
};

extern const Provider<SpeakerApiService> speakerApiServiceProvider;

} // namespace vemora
