#pragma once

#include "features/template/models/template_models.h"
#include "shared/core/api_result.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace vemora {

class ApiClient;

// The client of the backend's template endpoints. No operation throws.
class TemplateApiService {
public:
    explicit TemplateApiService(std::shared_ptr<ApiClient> client);

    // The categories in the backend's order; a null body is an empty list.
    QCoro::Task<ApiResult<QList<TemplateCategory>>> getCategories();
    // One page: by category, by keyword, or their next page. Empty texts are left out.
    QCoro::Task<ApiResult<TemplateListResponse>> getTemplates(std::optional<QString> categoryId = {},
                                                               std::optional<QString> keyword = {},
                                                               std::optional<QString> nextCursor = {});

    // The query of getTemplates: "page_size", then each given non-empty text.
    static QUrlQuery templatesQuery(const std::optional<QString>& categoryId, const std::optional<QString>& keyword,
                                    const std::optional<QString>& nextCursor);

private:
    std::shared_ptr<ApiClient> m_client;
};

extern const Provider<TemplateApiService> templateApiServiceProvider;

} // namespace vemora
