/*
 * Sends one music track to the backend for analysis and feeds progress and outcome into the shared
 * DubbingNotifier. The generation read before the request decides whether a late reply still
 * belongs to the open dubbing. An export that finds its music expired awaits the same call to
 * renew it.
 */
#include "features/dubbing/providers/bgm_service_provider.h"

#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/services/dubbing_api_service.h"

namespace vemora {

QCoro::Task<std::optional<BgmResult>> BgmService::parse(QString name, QString url,
                                                        std::shared_ptr<CancelToken> cancelToken)
{
    const auto dubbing = m_container.read(dubbingProvider);
    const auto api = m_container.read(dubbingApiServiceProvider);
    if (!editingOf(dubbing->state()))
        co_return std::nullopt;
    const quint64 generation = dubbing->generation();

    dubbing->setProcessing(true, QStringLiteral("解析音乐中..."));
    // A weak pointer, so a callback kept after this coroutine ends does not extend the notifier's
    // life.
    QPointer<DubbingNotifier> guard(dubbing.get());
    // Lambdas are bound to locals before they cross a co_await.
    DubbingApiService::ProgressCallback onProgress = [guard, generation](int percent, const QString& message) {
        if (guard && guard->generation() == generation)
            guard->updateProgress(percent, message);
    };
    auto result = co_await api->parseBgm(url, name, cancelToken, std::move(onProgress));
    // A reply for a dubbing that has been closed and replaced is not stored.
    const bool current = dubbing->generation() == generation;
    if (result.isOk()) {
        if (!current)
            co_return std::nullopt;
        BgmResult bgm = BgmResult::fromResponse(result.value(), url, name);
        // Also ends the processing state, so success needs no setProcessing(false).
        dubbing->setBgmResult(bgm);
        co_return bgm;
    }
    // After a stale reply the flag may belong to a newer dubbing's work, so it stays untouched.
    if (current)
        dubbing->setProcessing(false, QString());
    if (api_error_type::shouldRedirectToLogin(result.error().type()))
        throw result.error();
    co_return std::nullopt;
}

const Provider<BgmService> bgmServiceProvider{
    "bgmServiceProvider", [](Container& c) { return std::make_shared<BgmService>(c); },
    ProviderLifetime::autoDispose};

} // namespace vemora
