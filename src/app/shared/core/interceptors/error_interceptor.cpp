/*
 * Decodes a failed request into an ApiError and then applies its app-wide consequences. decorate()
 * saves the raw diagnostics on the request before it replaces the failure's message with the
 * decoded text. decode() prefers the error object in the response body and falls back to the
 * failure's kind. onFailure() adds the global step, which reaches the session and the navigator
 * through the container and does nothing once that container has ended.
 */
#include "shared/core/interceptors/error_interceptor.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/core/global_navigator.h"
#include "shared/core/http_transport.h"
#include "shared/core/interceptors/api_header_interceptor.h"
#include "shared/providers/container.h"
#include "utils/logger.h"

#include <QJsonObject>

namespace vemora {

namespace {

// Diagnostics kept on the request; the first failure's values stay.
void keepDiagnostics(HttpFailure& failure)
{
    QVariantMap& extra = failure.request().extra;
    auto keep = [&extra](const QString& key, const QString& value) {
        // An empty value leaves the key unset, so a later pass that has text can still fill it.
        if (!value.isEmpty() && !extra.contains(key))
            extra.insert(key, value);
    };
    if (!extra.contains(QStringLiteral("failure_kind")))
        extra.insert(QStringLiteral("failure_kind"), toString(failure.kind()));
    keep(QStringLiteral("failure_message"), failure.message());
    if (failure.error())
        keep(QStringLiteral("failure_error"), failure.error()->toString());
}

// An empty message (a status line without reason phrase, an empty "message")
// stands for none, so that the kind's default message is shown.
ApiError withoutEmptyMessage(const ApiError& error)
{
    if (error.message() && error.message()->isEmpty())
        return ApiError(error.type(), std::nullopt, error.details());
    return error;
}

ApiError fromKind(const HttpFailure& failure)
{
    switch (failure.kind()) {
    case HttpFailureKind::connectionTimeout:
    case HttpFailureKind::sendTimeout:
    case HttpFailureKind::receiveTimeout:
        return ApiError(ApiErrorType::connectionTimeout);
    case HttpFailureKind::badCertificate:
        return ApiError(ApiErrorType::networkError, QStringLiteral("证书验证失败"));
    case HttpFailureKind::badResponse:
        // Any status outside 2xx, a redirect that is not followed included:
        // the reason phrase (none without one).
        if (failure.response())
            return ApiError(ApiErrorType::internalServer, failure.response()->statusMessage);
        return ApiError(ApiErrorType::internalServer);
    case HttpFailureKind::cancel:
        return ApiError(ApiErrorType::requestCancelled);
    case HttpFailureKind::connectionError:
        return ApiError(ApiErrorType::networkError);
    case HttpFailureKind::unknown:
        break;
    }
    return ApiError(ApiErrorType::networkError,
                    failure.message().isEmpty() ? QStringLiteral("网络请求失败") : failure.message());
}

} // namespace

ApiError ErrorInterceptor::decode(HttpFailure& failure)
{
    try {
        // A streamed error body may still be undecoded; without this step its error object would
        // be missed and only the kind would count.
        ensureResponseParsed(failure.response());
        if (failure.response() && failure.response()->data.isObject()) {
            const QJsonValue inner = failure.response()->data.toObject().value(QStringLiteral("error"));
            if (inner.isObject())
                return withoutEmptyMessage(ApiError::fromJson(inner.toObject()));
        }
        // Reached when the body holds no error object: a 502 with an HTML page and the phrase "Bad
        // Gateway" becomes internalServer with that phrase as its message.
        return withoutEmptyMessage(fromKind(failure));
    } catch (const std::exception& e) {
        log.d(QStringLiteral("[ErrorInterceptor] 解析错误失败: ") + QString::fromUtf8(e.what()));
        return ApiError(ApiErrorType::internalServer, QStringLiteral("网络请求出错，请稍后重试"));
    }
}

void ErrorInterceptor::decorate(HttpFailure& failure)
{
    // Must come before setError() and setMessage() below, or the diagnostics would record the
    // decoded text instead of the transport's own.
    keepDiagnostics(failure);
    const ApiError error = decode(failure);
    log.d(QStringLiteral("[ErrorInterceptor] 解析的错误: ") + api_error_type::type(error.type()) + QStringLiteral(" - ")
          + error.toString());
    failure.setError(error);
    failure.setMessage(error.toString());
}

ErrorInterceptor::ErrorInterceptor(Container* reader)
    : m_reader(reader), m_readerAlive(reader ? reader->lifetime() : std::weak_ptr<const void>())
{
}

void ErrorInterceptor::onFailure(HttpFailure& failure) const
{
    decorate(failure);
    // The dereference relies on decorate() having set the error.
    handleGlobally(failure, *failure.error());
}

void ErrorInterceptor::handleGlobally(const HttpFailure& failure, const ApiError& error) const
{
    // The raw pointer may dangle after the container ends, so the weak pointer is checked before
    // any read through it.
    if (!m_reader || m_readerAlive.expired())
        return;
    // A missing entry converts to false, so global handling is the default.
    if (failure.request().extra.value(noGlobalHandlingKey).toBool())
        return;
    if (api_error_type::shouldRedirectToLogin(error.type())) {
        // A request of a session that has ended since (signed out, or another
        // sign-in) says nothing about the current one.
        const QVariant generation = failure.request().extra.value(ApiHeaderInterceptor::sessionGenerationKey);
        // A request that left in generation 3 is ignored once the storage is at 4. One without a
        // noted generation skips this check and can still sign the user out.
        if (generation.isValid() && generation.toULongLong() != m_reader->read(tokenStorageProvider)->generation()) {
            log.d(QStringLiteral("[ErrorInterceptor] 旧会话的请求，不登出: ") + failure.request().path);
            return;
        }
        auto auth = m_reader->read(authProvider);
        // The task is not awaited, so the sign-in page may be requested before the sign-out has
        // finished.
        auto ended = auth->localLogout(); // runs on by itself
        auto navigator = m_reader->read(globalNavigatorProvider);
        if (navigator->hasCurrentContext())
            navigator->startLogin();
    } else if (error.type() == ApiErrorType::phoneBindingRequired) {
        auto navigator = m_reader->read(globalNavigatorProvider);
        // Several requests can fail this way together; the path check avoids stacking a second
        // page on one already current.
        if (navigator->hasCurrentContext() && navigator->currentPathPattern() != bindPhonePathPattern)
            navigator->pushNamed(bindPhoneRouteName);
    }
}

} // namespace vemora
