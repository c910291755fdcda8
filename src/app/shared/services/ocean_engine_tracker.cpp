/*
 * Sends each event along two independent tracks, a method channel and the backend service. A
 * tracker call starts the channel coroutine first, then locks the weakly held service and starts
 * the backend coroutine, and returns without awaiting either. setAdsApi has to run before an event
 * for the backend track to take part in it.
 */
#include "shared/services/ocean_engine_tracker.h"

#include "config/client_identity.h"
#include "shared/core/detached_task.h"
#include "shared/services/ads_api_service.h"
#include "shared/services/platform_channel.h"
#include "utils/logger.h"

#include <stdexcept>

namespace vemora {

// Empty until setAdsApi runs and expired once the last owner lets go; lock() gives null in both
// cases.
std::weak_ptr<AdsApiService> OceanEngineTracker::s_adsApi;

namespace {

// Leaves a started task to run; what it raises is logged with `prefix`.
void logFailure(QCoro::Task<> task, QString prefix)
{
    detach(std::move(task), {}, [prefix](const QString& failure) { log.d(prefix + failure); });
}

// Takes the service by value, so the coroutine frame keeps it alive while the request is under
// way, even if its other owners let go. A failed request is read from the returned result, not
// from an exception.
QCoro::Task<> reportRegister(std::shared_ptr<AdsApiService> ads)
{
    const auto result = co_await ads->trackRegister();
    if (result.isErr())
        log.d(QStringLiteral("[OceanEngineTracker] ❌ 服务端注册上报失败"));
}

QCoro::Task<> reportPurchase(std::shared_ptr<AdsApiService> ads, qint64 amount)
{
    const auto result = co_await ads->trackPurchase(amount);
    if (result.isErr())
        log.d(QStringLiteral("[OceanEngineTracker] ❌ 服务端付费上报失败"));
}

// Turns an unset or expired slot into an exception, which the tracker methods catch and log;
// otherwise the caller gets an owning pointer.
std::shared_ptr<AdsApiService> requireAdsApi(const std::weak_ptr<AdsApiService>& slot)
{
    auto ads = slot.lock();
    if (!ads)
        throw std::logic_error("AdsApiService is not set");
    return ads;
}

} // namespace

static QVariantMap registerArguments()
{
    return QVariantMap{{QStringLiteral("channel"), client_identity::appChannel}, {QStringLiteral("isSuccess"), true}};
}

// The amount goes out as the integer it came in, with no conversion to yuan, and contentNum is
// fixed at 1.
static QVariantMap purchaseArguments(qint64 amount, const QString& contentId, const QString& contentName)
{
    return QVariantMap{{QStringLiteral("amount"), amount},
                       {QStringLiteral("contentType"), client_identity::purchaseContentType},
                       {QStringLiteral("contentName"), contentName},
                       {QStringLiteral("contentId"), contentId},
                       {QStringLiteral("contentNum"), 1},
                       {QStringLiteral("paymentChannel"), client_identity::paymentChannel},
                       {QStringLiteral("currency"), client_identity::currency},
                       {QStringLiteral("isSuccess"), true}};
}

QCoro::Task<> OceanEngineSDKService::trackRegister()
{
    try {
        const MethodChannel channel(channelName);
        // A channel without a handler raises MissingPluginException at this co_await, so the
        // success line below is skipped and the catch logs the message.
        co_await channel.invokeMethod(QStringLiteral("trackRegister"), registerArguments());
        log.d(QStringLiteral("注册事件上报成功: channel=") + client_identity::appChannel
              + QStringLiteral(", success=true"));
    } catch (const std::exception& e) {
        log.e(QStringLiteral("注册事件上报失败: ") + QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
    }
}

// The strings are taken by value because the coroutine can outlive the references the tracker was
// called with.
QCoro::Task<> OceanEngineSDKService::trackPurchase(qint64 amount, QString contentId, QString contentName)
{
    try {
        const MethodChannel channel(channelName);
        co_await channel.invokeMethod(QStringLiteral("trackPurchase"),
                                      purchaseArguments(amount, contentId, contentName));
        log.d(QStringLiteral("付费事件上报成功: amount=") + QString::number(amount) + QStringLiteral(", product=")
              + contentName);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("付费事件上报失败: ") + QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
    }
}

void OceanEngineTracker::setAdsApi(const std::shared_ptr<AdsApiService>& adsApi) { s_adsApi = adsApi; }

void OceanEngineTracker::trackRegister()
{
    try {
        log.d(QStringLiteral("[OceanEngineTracker] 📝 注册事件上报开始: appFlavor=") + client_identity::appChannel);
        // Started before the service is looked up: when requireAdsApi throws, the channel report
        // is already under way, and just the backend report and the closing log line are skipped.
        logFailure(OceanEngineSDKService::trackRegister(), QStringLiteral("[OceanEngineTracker] ❌ SDK注册上报失败: "));
        reportRegister(requireAdsApi(s_adsApi));
        log.d(QStringLiteral("[OceanEngineTracker] ✅ 注册事件已触发双轨上报"));
    } catch (const std::exception& e) {
        log.d(QStringLiteral("[OceanEngineTracker] ❌ 注册事件上报异常: ") + QString::fromUtf8(e.what()));
    }
}

void OceanEngineTracker::trackPurchase(qint64 amount, const QString& contentId, const QString& contentName)
{
    try {
        // Logs the amount in fen and again in yuan: 1250 appears as 1250分(12.50元).
        log.d(QStringLiteral("[OceanEngineTracker] 💰 付费事件上报开始: ") + contentName + QStringLiteral(", ")
              + QString::number(amount) + QStringLiteral("分(") + QString::number(double(amount) / 100.0, 'f', 2)
              + QStringLiteral("元), channel=") + client_identity::paymentChannel + QStringLiteral(", appFlavor="));
        logFailure(OceanEngineSDKService::trackPurchase(amount, contentId, contentName),
                   QStringLiteral("[OceanEngineTracker] ❌ SDK付费上报失败: "));
        reportPurchase(requireAdsApi(s_adsApi), amount);
        log.d(QStringLiteral("[OceanEngineTracker] ✅ 付费事件已触发双轨上报"));
    } catch (const std::exception& e) {
        log.d(QStringLiteral("[OceanEngineTracker] ❌ 付费事件上报异常: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemora
