#pragma once

#include "fake_backend/fake_backend.h"

#include "platform/secure_storage.h"
#include "platform/shared_preferences.h"
#include "shared/core/api_client.h"
#include "shared/core/global_navigator.h"
#include "shared/models/device_info.h"
#include "shared/providers/container.h"

#include <QStringList>

#include <memory>

namespace vemora::test {

// Records what the error interceptor asks of the root navigator.
class RecordingNavigator : public GlobalNavigator {
public:
    bool hasCurrentContext() const override { return context; }
    QString currentPathPattern() const override { return path; }
    void startLogin() override
    {
        ++startLoginCalls;
        // Like the router: a second sign-in page is not opened.
        if (path != QLatin1String("/login")) {
            ++loginPagesOpened;
            path = QStringLiteral("/login");
        }
    }
    void pushNamed(const QString& routeName) override { pushed.append(routeName); }

    bool context = true;
    QString path = QStringLiteral("/home");
    int startLoginCalls = 0;
    int loginPagesOpened = 0;
    QStringList pushed;
};

// A provider container wired to a fake backend: in-memory preferences and
// secure store, an empty DeviceInfo, a recording navigator, and the API
// client on the fake backend's address.
class BackendTestContext {
public:
    explicit BackendTestContext(TransportTimeouts timeouts = {});

    FakeBackend backend;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<DeviceInfo> deviceInfo = std::make_shared<DeviceInfo>();
    std::shared_ptr<InMemorySecureStorage> secure = std::make_shared<InMemorySecureStorage>();
    std::shared_ptr<RecordingNavigator> navigator = std::make_shared<RecordingNavigator>();
    Container container;

    std::shared_ptr<ApiClient> client() { return container.read(apiClientProvider); }
    // Puts a token pair straight into the secure store (before anything reads it).
    void storeTokens(const QString& access, const QString& refresh);
};

// A JWT with the given payload (header and signature are fixed filler).
QString makeJwt(const QJsonObject& payload);
// A JWT whose "exp" lies `secondsFromNow` from now.
QString makeJwtExpiringIn(qint64 secondsFromNow);

} // namespace vemora::test
