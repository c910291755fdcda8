#pragma once

#include "shared/core/api_client.h"
#include "shared/core/api_error.h"
#include "shared/core/api_result.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <memory>

// The calls that fetch one JSON object (or list of objects) and read it into a
// model. A body of the wrong shape raises JsonFormatError with the caller's
// text, which tryApiCall turns into an ApiErr like any other failure.
namespace vemora {

// The answer's body as an object; any other value is refused with `notObject`.
inline QJsonObject answerObject(const ApiResponse& response, const char* notObject)
{
    if (!response.data.isObject())
        throw JsonFormatError(notObject);
    return response.data.toObject();
}

// What a null or absent body stands for where a list is expected.
enum class NullList { empty, refused };

// `data` as a list of objects read by T::fromJson: a value that is not an
// array is refused with `notList`, an element that is not an object with `notObject`.
template<typename T>
QList<T> answerList(const QJsonValue& data, const char* notList, const char* notObject, NullList ifNull)
{
    QList<T> list;
    if (ifNull == NullList::empty && (data.isNull() || data.isUndefined()))
        return list;
    if (!data.isArray())
        throw JsonFormatError(notList);
    for (const QJsonValue& v : data.toArray()) {
        if (!v.isObject())
            throw JsonFormatError(notObject);
        list.append(T::fromJson(v.toObject()));
    }
    return list;
}

// Sends one request and reads the answer's object with T::fromJson.
template<typename T>
QCoro::Task<ApiResult<T>> requestJsonObject(std::shared_ptr<ApiClient> client, QByteArray method, QString path,
                                            QUrlQuery query, RequestBody body, const char* notObject)
{
    auto call = [client, method, path, query, body, notObject]() -> QCoro::Task<T> {
        const ApiResponse response = co_await client->request(method, path, query, body, {}, {});
        co_return T::fromJson(answerObject(response, notObject));
    };
    co_return co_await tryApiCall(std::move(call));
}

// GET `path` and read its object with T::fromJson.
template<typename T>
QCoro::Task<ApiResult<T>> getJsonObject(std::shared_ptr<ApiClient> client, QString path, QUrlQuery query,
                                        const char* notObject)
{
    return requestJsonObject<T>(std::move(client), "GET", std::move(path), std::move(query), {}, notObject);
}

// POST `body` to `path` and read the answer's object with T::fromJson.
template<typename T>
QCoro::Task<ApiResult<T>> postForJsonObject(std::shared_ptr<ApiClient> client, QString path, RequestBody body,
                                            const char* notObject)
{
    return requestJsonObject<T>(std::move(client), "POST", std::move(path), {}, std::move(body), notObject);
}

// GET `path` and read its list with answerList.
template<typename T>
QCoro::Task<ApiResult<QList<T>>> getJsonList(std::shared_ptr<ApiClient> client, QString path, QUrlQuery query,
                                         const char* notList, const char* notObject, NullList ifNull)
{
    auto call = [client, path, query, notList, notObject, ifNull]() -> QCoro::Task<QList<T>> {
        const ApiResponse response = co_await client->get(path, query);
        co_return answerList<T>(response.data, notList, notObject, ifNull);
    };
    co_return co_await tryApiCall(std::move(call));
}

} // namespace vemora
