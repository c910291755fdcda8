/*
 * Turns category, track list, deletion and upload calls into HTTP requests and returns each answer
 * or failure as an ApiResult. Lists share one query builder and one page reader, and differ in
 * path and search item. An upload runs in three steps that depend on each other: the backend signs
 * it, the file goes as a form to the storage host named in that signature, and the backend then
 * registers the key. The first and last steps use the shared ApiClient, while the transfer uses a
 * transport of its own.
 */
#include "features/dubbing/services/bgm_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"
#include "shared/core/cancel_token.h"
#include "shared/models/json_fields.h"
#include "utils/logger.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace vemora {

namespace {

const QString kCategories = QStringLiteral("/api/v1/bgm/categories");
const QString kBgm = QStringLiteral("/api/v1/bgm");
const QString kUserBgm = QStringLiteral("/api/v1/user-bgm");
const QString kSign = QStringLiteral("/api/v1/upload/sign");

// Never a null text: an empty value is still sent as "name=".
QString encoded(const QString& value)
{
    // Encoding keeps a value from splitting the query: "a&b" becomes "a%26b", and "+" becomes
    // "%2B" instead of reading as a space.
    const QString text = QString::fromLatin1(QUrl::toPercentEncoding(value));
    return text.isEmpty() ? QStringLiteral("") : text;
}

// `first` (when given) and then the page's own items: "page_size", and
// "next_cursor" only for a non-empty cursor.
QUrlQuery listQuery(const std::optional<QPair<QString, QString>>& first, const std::optional<QString>& cursor,
                    const std::optional<QPair<QString, QString>>& afterPageSize = std::nullopt)
{
    QUrlQuery query;
    if (first)
        query.addQueryItem(first->first, encoded(first->second));
    const auto page = pageQuery(cursor).queryItems();
    // The items are copied one by one so that afterPageSize can be slipped in directly behind
    // page_size, ahead of any cursor.
    for (const auto& [k, v] : page) {
        query.addQueryItem(k, v);
        if (k == QLatin1String("page_size") && afterPageSize)
            query.addQueryItem(afterPageSize->first, encoded(afterPageSize->second));
    }
    return query;
}

QJsonObject signBody(const QString& fileName)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("user-bgm")}, {QStringLiteral("filename"), fileName}};
}

QJsonObject registerBody(const QString& name, const QString& key)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("audio_key"), key}};
}

// Failures of the storage step share this one type, so only the message tells them apart.
ApiError storageError(const QString& message) { return ApiError(ApiErrorType::internalServer, message); }

// A form value may not break out of its part header or line.
bool safeFormText(const QString& text)
{
    return !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

// The storage host comes from the server: https anywhere, or plain http only
// on the API's own origin (a local development or test backend).
bool trustedStorageHost(const QUrl& host, const QString& apiBase)
{
    // A text that did not parse as a URL, or one without a host, ends here.
    if (!host.isValid() || host.host().isEmpty())
        return false;
    const QString scheme = host.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // From here on the scheme is not https, so scheme, host and port must all match the API's.
    // Missing ports take the scheme's default: an API on http port 8080 admits the same host on
    // 8080, but refuses it without a port, which counts as 80.
    const QUrl api(apiBase);
    return scheme == api.scheme().toLower() && host.host().compare(api.host(), Qt::CaseInsensitive) == 0
        && host.port(scheme == QLatin1String("http") ? 80 : 443)
        == api.port(api.scheme() == QLatin1String("http") ? 80 : 443);
}

QHttpPart textPart(const QString& name, const QString& value)
{
    QHttpPart part;
    // The name goes into the header unescaped, so a quote or line break in it would alter the
    // part. Callers check it with safeFormText first.
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name.toUtf8() + "\"");
    part.setBody(value.toUtf8());
    return part;
}

// One page of a track list: the object at `path` with `query`.
template<typename Response>
QCoro::Task<ApiResult<Response>> getTrackPage(std::shared_ptr<ApiClient> client, QString path, QUrlQuery query)
{
    return getJsonObject<Response>(std::move(client), std::move(path), std::move(query),
                                   "the track list is not an object");
}

} // namespace

QString storageFailureMessage(const QByteArray& body)
{
    // The lazy group stops at the first closing tag. A dot does not match a line break, so a
    // message spread over several lines gives the general text, as does a body without the
    // element.
    static const QRegularExpression tag(QStringLiteral("<Message>(.*?)</Message>"));
    const auto match = tag.match(QString::fromUtf8(body));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("上传失败");
}

BgmApiService::BgmApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<ApiResult<QList<BgmCategory>>> BgmApiService::getCategories()
{
    return getJsonList<BgmCategory>(m_client, kCategories, {}, "the category list is not a list",
                                    "the category list holds a value that is not an object", NullList::refused);
}

QCoro::Task<ApiResult<FeaturedBgmListResponse>> BgmApiService::getList(QString categoryId,
                                                                       std::optional<QString> nextCursor)
{
    const QUrlQuery query = listQuery(QPair<QString, QString>{QStringLiteral("category_id"), categoryId}, nextCursor);
    co_return co_await getTrackPage<FeaturedBgmListResponse>(m_client, kBgm, query);
}

QCoro::Task<ApiResult<FeaturedBgmListResponse>> BgmApiService::search(QString keyword, std::optional<QString> nextCursor)
{
    // Uses the same path as getList; the keyword item in place of category_id makes it a search.
    // An empty keyword is still sent, as an empty value.
    const QUrlQuery query = listQuery(QPair<QString, QString>{QStringLiteral("keyword"), keyword}, nextCursor);
    co_return co_await getTrackPage<FeaturedBgmListResponse>(m_client, kBgm, query);
}

QCoro::Task<ApiResult<UserBgmListResponse>> BgmApiService::getUserList(std::optional<QString> keyword,
                                                                       std::optional<QString> nextCursor)
{
    std::optional<QPair<QString, QString>> keywordItem;
    // An empty keyword counts as none, and the item is left out. When present it follows
    // page_size, unlike in the featured search, where it comes first.
    if (keyword && !keyword->isEmpty())
        keywordItem = QPair<QString, QString>{QStringLiteral("keyword"), *keyword};
    const QUrlQuery query = listQuery(std::nullopt, nextCursor, keywordItem);
    co_return co_await getTrackPage<UserBgmListResponse>(m_client, kUserBgm, query);
}

QCoro::Task<ApiResult<ApiVoid>> BgmApiService::deleteBgm(QString id)
{
    // The call holds its own reference to the client, so it does not need this service to stay
    // alive.
    const auto client = m_client;
    // The id is one path segment: a "/" or "?" in it travels encoded.
    const QString path = kUserBgm + QLatin1Char('/') + encoded(id);
    auto call = [client, path]() -> QCoro::Task<> { co_await client->del(path); };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<UploadSignResponse>> BgmApiService::getUploadSign(QString fileName)
{
    const auto client = m_client;
    const QJsonValue body(signBody(fileName));
    auto call = [client, body]() -> QCoro::Task<UploadSignResponse> {
        const ApiResponse response = co_await client->post(kSign, body);
        const QJsonObject sign = answerObject(response, "the upload sign is not an object");
        // A QJsonObject sorts its keys, so the order in which the form fields arrived can be read
        // only from the raw body passed along with it.
        co_return UploadSignResponse::fromJson(sign, response.body);
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<UserBgm>> BgmApiService::upload(QString name, QString fileName, QString filePath,
                                                      std::function<void(double)> onProgress,
                                                      std::shared_ptr<CancelToken> cancel)
{
    // Lets the steps below report without asking each time whether a callback was given.
    auto progress = [onProgress](double p) {
        if (onProgress)
            onProgress(p);
    };
    progress(0.0);
    // The cancel token is not consulted for signing or registering; it reaches only the storage
    // transfer.
    const ApiResult<UploadSignResponse> signed_ = co_await getUploadSign(fileName);
    if (signed_.isErr())
        co_return ApiErr<UserBgm>{signed_.error()};
    const UploadSignResponse sign = signed_.value();
    progress(0.01);

    // Maps the transfer's 0 to 1 onto 0.01 to 0.99, which leaves the ends to signing and
    // registering. A quarter sent gives 0.25 * 0.98 + 0.01 = 0.255.
    std::function<void(double)> sending = [progress](double p) { progress(p * 0.98 + 0.01); };
    const ApiResult<ApiVoid> stored = co_await uploadToOSS(filePath, sending, sign, cancel);
    if (stored.isErr())
        co_return ApiErr<UserBgm>{stored.error()};
    progress(0.99);

    const auto client = m_client;
    // Registering comes last, so after a failed or cancelled transfer the backend is not asked to
    // create a track.
    const QJsonValue body(registerBody(name, sign.key));
    auto call = [client, body, progress]() -> QCoro::Task<UserBgm> {
        const ApiResponse response = co_await client->post(kUserBgm, body);
        // Reported once the post has returned but before its answer is read, so 1.0 alone does not
        // mean success: an answer that is not an object still fails.
        progress(1.0);
        co_return UserBgm::fromJson(answerObject(response, "the registered track is not an object"));
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<ApiVoid>> BgmApiService::uploadToOSS(QString filePath, std::function<void(double)> onProgress,
                                                           UploadSignResponse sign,
                                                           std::shared_ptr<CancelToken> cancel)
{
    // Strict parsing makes a malformed address invalid, where the default mode would try to repair
    // it. Host and form texts are checked before the file is opened or a byte is sent.
    const QUrl host(sign.host, QUrl::StrictMode);
    if (!trustedStorageHost(host, m_client->baseUrl())) {
        // Query and user info are cut from the logged address, since they can carry credentials.
        log.w(QStringLiteral("[BgmApi] storage host refused: ") + host.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        co_return ApiErr<ApiVoid>{storageError(QStringLiteral("上传地址无效"))};
    }

    // The form: "key", then the signed fields in the server's order (a "key"
    // among them replaces the first field's value in place), then the file.
    QList<QPair<QString, QString>> fields{{QStringLiteral("key"), sign.key}};
    for (const auto& [name, value] : std::as_const(sign.formFields)) {
        if (name == QLatin1String("key"))
            fields.first().second = value;
        else
            fields.append({name, value});
    }
    // The file name sent is the last segment of the key: "music/7/a.mp3" gives "a.mp3". The local
    // path does not leave the machine.
    const QString fileName = sign.key.section(QLatin1Char('/'), -1);
    // Names and values from the server are checked along with the file name, and one bad text
    // refuses the whole form.
    bool safe = safeFormText(fileName);
    for (const auto& [name, value] : std::as_const(fields))
        safe = safe && safeFormText(name) && safeFormText(value);
    if (!safe)
        co_return ApiErr<ApiVoid>{storageError(QStringLiteral("上传表单无效"))};

    auto* file = new QFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        // The reason is read before the delete, which would take it away. The file has no parent
        // yet, so it is freed by hand here.
        const QString reason = file->errorString();
        delete file;
        co_return ApiErr<ApiVoid>{storageError(reason)};
    }
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // A body device is not owned by its part and must last until the form is sent; as a child of
    // the form it lives exactly as long.
    file->setParent(form);
    for (const auto& [name, value] : std::as_const(fields))
        form->append(textPart(name, value));
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition",
                          "form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"");
    filePart.setBodyDevice(file);
    form->append(filePart);

    // A client of its own: no base address, no default headers, no token.
    // Deleted later: the reply's own finished signal resumes this coroutine.
    std::shared_ptr<HttpTransport> transport(new HttpTransport(QString(), m_storageTimeouts, HeaderList{}),
                                             [](HttpTransport* t) { t->deleteLater(); });
    auto report = [onProgress](qint64 sent, qint64 total) {
        // Qt reports a total of -1 when the size is unknown, and the total can also be 0; neither
        // gives a usable fraction.
        if (total > 0 && onProgress)
            onProgress(double(sent) / double(total));
    };
    try {
        co_await transport->postMultipart(host, form, report, cancel);
    } catch (const HttpFailure& failure) {
        // With no response at all the body is empty, and storageFailureMessage falls back to its
        // general text.
        const QByteArray body = failure.response() ? failure.response()->body : QByteArray();
        co_return ApiErr<ApiVoid>{storageError(storageFailureMessage(body))};
    } catch (const std::exception& e) {
        co_return ApiErr<ApiVoid>{storageError(QString::fromUtf8(e.what()))};
    }
    co_return ApiOk<ApiVoid>{};
}

// The service is built on the container's shared API client, whose base address also decides which
// plain http storage host uploadToOSS accepts.
const Provider<BgmApiService> bgmApiServiceProvider{
    "bgmApiServiceProvider", [](Container& c) { return std::make_shared<BgmApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
