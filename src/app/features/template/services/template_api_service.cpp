#include "features/template/services/template_api_service.h"

#include "shared/core/api_client.h"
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
    const auto client = m_client;
    auto call = [client]() -> QCoro::Task<QList<TemplateCategory>> {
        const ApiResponse response = co_await client->get(kCategories);
        QList<TemplateCategory> categories;
        if (response.data.isNull() || response.data.isUndefined())
            co_return categories;
        if (!response.data.isArray())
            throw JsonFormatError("the category list is not a list");
        for (const QJsonValue& v : response.data.toArray()) {
            if (!v.isObject())
                throw JsonFormatError("the category list holds a value that is not an object");
            categories.append(TemplateCategory::fromJson(v.toObject()));
        }
        co_return categories;
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<TemplateListResponse>> TemplateApiService::getTemplates(std::optional<QString> categoryId,
                                                                              std::optional<QString> keyword,
                                                                              std::optional<QString> nextCursor)
{
    const auto client = m_client;
    const QUrlQuery query = templatesQuery(categoryId, keyword, nextCursor);
    auto call = [client, query]() -> QCoro::Task<TemplateListResponse> {
        const ApiResponse response = co_await client->get(kTemplates, query);
        if (!response.data.isObject())
            throw JsonFormatError("the template list is not an object");
        co_return TemplateListResponse::fromJson(response.data.toObject());
    };
    co_return co_await tryApiCall(std::move(call));
}

const Provider<TemplateApiService> templateApiServiceProvider{
    "templateApiServiceProvider", [](Container& c) { return std::make_shared<TemplateApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
