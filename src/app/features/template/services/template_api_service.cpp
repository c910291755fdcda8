/*
 * Turns calls for categories and templates into requests to two backend paths. This code only
 * chooses the path, the query and the messages for a body of the wrong shape; getJsonList and
 * getJsonObject send the request and build the typed result. Apart from the shared client the
 * service keeps no state, so calls do not affect each other.
 */
#include "features/template/services/template_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"
#include "shared/models/json_fields.h"

#include <QUrl>

namespace vemora {

namespace {
const QString kCategories = QStringLiteral("/api/v1/templates/categories");
const QString kTemplates = QStringLiteral("/api/v1/templates");
} // namespace

TemplateApiService::TemplateApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QUrlQuery TemplateApiService::templatesQuery(const std::optional<QString>& categoryId,
                                             const std::optional<QString>& keyword,
                                             const std::optional<QString>& nextCursor)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page_size"), QString::number(kDefaultPageSize));
    // Skips a missing and an empty value alike, so a first page carries no "next_cursor" at all.
    // Values are encoded beforehand because QUrlQuery leaves a plus sign as it is, which servers
    // commonly read as a space: "c++" goes out as "c%2B%2B".
    auto add = [&query](const char* key, const std::optional<QString>& value) {
        if (value && !value->isEmpty())
            query.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(*value)));
    };
    add("category_id", categoryId);
    add("keyword", keyword);
    add("next_cursor", nextCursor);
    return query;
}

QCoro::Task<ApiResult<QList<TemplateCategory>>> TemplateApiService::getCategories()
{
    return getJsonList<TemplateCategory>(m_client, kCategories, {}, "the category list is not a list",
                                         "the category list holds a value that is not an object", NullList::empty);
}

QCoro::Task<ApiResult<TemplateListResponse>> TemplateApiService::getTemplates(std::optional<QString> categoryId,
                                                                              std::optional<QString> keyword,
                                                                              std::optional<QString> nextCursor)
{
    // The filters are independent: a category list passes an id, a search passes a keyword, and
    // both add the cursor from the second page on.
    return getJsonObject<TemplateListResponse>(m_client, kTemplates, templatesQuery(categoryId, keyword, nextCursor),
                                               "the template list is not an object");
}

const Provider<TemplateApiService> templateApiServiceProvider{
    "templateApiServiceProvider", [](Container& c) { return std::make_shared<TemplateApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
