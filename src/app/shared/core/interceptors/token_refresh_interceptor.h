#pragma once

#include "shared/core/http_transport.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace vemora {

struct DeviceInfo;
class TokenStorage;
class CancelToken;

// Repairs a 401 whose access token expired or became invalid: obtains a new
// token pair with the stored refresh token on a client of its own, stores it
// and sends the request again there. One refresh runs at a time; requests that
// fail the same way meanwhile wait for it and share its outcome.
class TokenRefreshInterceptor : public QObject {
    Q_OBJECT
public:
    static inline const QString refreshPath = QStringLiteral("/api/v1/auth/refresh-token");

    TokenRefreshInterceptor(std::shared_ptr<TokenStorage> tokens, std::shared_ptr<DeviceInfo> deviceInfo,
                            QString baseUrl, TransportTimeouts timeouts = {}, QObject* parent = nullptr);

    // Either the answer of the repaired request, or the failure to pass on.
    struct Outcome {
        std::optional<TransportResult> resolved;
        std::optional<HttpFailure> failure;
    };

    QCoro::Task<Outcome> onFailure(HttpFailure failure, std::shared_ptr<CancelToken> cancel,
                                   std::function<void(HttpFailure&)> streamFailureStage = {});

    HttpTransport* client() const { return m_client; }
    bool isRefreshing() const { return m_pending != nullptr; }
    // Requests waiting for the running refresh (besides the one that started it).
    int waitingRequests() const { return m_waiting; }

    // The body standing for a refresh that cannot be made: no refresh token is
    // stored. Every other failed refresh passes on what the refresh call
    // answered (or its transport failure), so that only a verdict on the
    // refresh token signs the user out.
    static ApiResponse synthesizedFailureResponse();

private:
    class PendingRefresh;
    struct RefreshResult {
        bool ok = false;
        std::optional<ApiResponse> response; // the failure response, when there is one
        HttpFailureKind kind = HttpFailureKind::badResponse;
        bool ownKind = false;                // pass on the failure's own kind (starter only)
        QString message;
        bool stale = false;                  // the session ended meanwhile: pass every failure on unchanged
    };

    // Whether `request` left in a session that has ended since.
    bool isOfEndedSession(const HttpRequestInfo& request) const;

    // Whether `request` is a refresh call (a repaired request's or the start-up check's).
    static bool isRefreshCall(const HttpRequestInfo& request);

    // `sentAuthorization`: the bearer the failed request carried.
    QCoro::Task<RefreshResult> refresh(QByteArray sentAuthorization);
    QCoro::Task<Outcome> retry(HttpFailure failure, std::shared_ptr<CancelToken> cancel,
                               std::function<void(HttpFailure&)> streamFailureStage);

    std::shared_ptr<TokenStorage> m_tokens;
    std::shared_ptr<DeviceInfo> m_deviceInfo;
    HttpTransport* m_client;
    std::shared_ptr<PendingRefresh> m_pending;
    int m_waiting = 0;
};

} // namespace vemora
