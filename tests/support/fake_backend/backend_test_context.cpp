/*
 * Wires a provider container to a fake backend and in-memory services, and makes the tokens tests
 * sign in with. The constructor registers the overrides before anything is read from the
 * container, so what is read later comes from the fakes.
 */
#include "fake_backend/backend_test_context.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/providers/global_providers.h"
#include "shared/services/keychain_secure_storage.h"

#include <QDateTime>

namespace vemora::test {

BackendTestContext::BackendTestContext(TransportTimeouts timeouts)
{
    container.overrideWithValue<SharedPreferences>(sharedPreferencesProvider, preferences);
    container.overrideWithValue(deviceInfoProvider, deviceInfo);
    container.overrideWithValue<SecureStorage>(secureStorageProvider, secure);
    container.overrideWithValue<GlobalNavigator>(globalNavigatorProvider, navigator);
    const QString base = backend.baseUrl();
    container.overrideWith(apiClientProvider, [base, timeouts](Container& c) {
        // deleteLater() leaves the destruction to the event loop, so dropping the last reference
        // inside one of the client's own signal handlers does not destroy it mid-call.
        return std::shared_ptr<ApiClient>(
            new ApiClient(c.read(deviceInfoProvider), c.read(tokenStorageProvider), &c, base, timeouts),
            [](ApiClient* client) { client->deleteLater(); });
    });
}

void BackendTestContext::storeTokens(const QString& access, const QString& refresh)
{
    secure->setValue(TokenStorage::accessTokenKey, access);
    secure->setValue(TokenStorage::refreshTokenKey, refresh);
    // The access token doubles as the user token, so both keys hold the same string.
    secure->setValue(TokenStorage::userTokenKey, access);
}

QString makeJwt(const QJsonObject& payload)
{
    auto encode = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // JWT parts are unpadded base64url: an empty payload {} becomes e30, not e30=.
    return encode(R"({"alg":"HS256","typ":"JWT"})") + QLatin1Char('.')
        + encode(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + QStringLiteral(".c2lnbmF0dXJl");
}

QString makeJwtExpiringIn(qint64 secondsFromNow)
{
    // A negative argument gives an expired token: -60 puts exp a minute in the past.
    return makeJwt(QJsonObject{{QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + secondsFromNow}});
}

} // namespace vemora::test
