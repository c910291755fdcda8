#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace vemora {

class AdsApiService;

// The native attribution SDK over the channel "ocean_engine_sdk". Its calls
// never fail: a failure (on this desktop: no native side) is logged as an error.
class OceanEngineSDKService {
public:
    static inline const QString channelName = QStringLiteral("ocean_engine_sdk");

    static QCoro::Task<> trackRegister();
    static QCoro::Task<> trackPurchase(qint64 amount, QString contentId, QString contentName);
};

// Reports the registration and purchase events on both tracks (the native
// SDK and the backend) without waiting for either; failures are only logged.
class OceanEngineTracker {
public:
    // Set once during start-up; the tracker does not own the service.
    static void setAdsApi(const std::shared_ptr<AdsApiService>& adsApi);

    static void trackRegister();
    // `amount` in fen.
    static void trackPurchase(qint64 amount, const QString& contentId, const QString& contentName);

private:
    static std::weak_ptr<AdsApiService> s_adsApi;
};

} // namespace vemora
