#include "features/dubbing/services/dubbing_api_service.h"

// Temporary: answers every call with a network error until the HTTP client is in.
namespace vemora {

DubbingApiService::DubbingApiService(std::shared_ptr<ApiClient> client, std::chrono::milliseconds receiveTimeout)
    : m_client(std::move(client)), m_receiveTimeout(receiveTimeout)
{
}

QCoro::Task<ApiResult<TtsResponse>> DubbingApiService::synthesizeTts(QString, qint64, int,
                                                                     std::shared_ptr<CancelToken>, ProgressCallback)
{
    co_return ApiErr<TtsResponse>{ApiError(ApiErrorType::networkError)};
}

QCoro::Task<ApiResult<BgmParseResponse>> DubbingApiService::parseBgm(QString, QString, std::shared_ptr<CancelToken>,
                                                                     ProgressCallback)
{
    co_return ApiErr<BgmParseResponse>{ApiError(ApiErrorType::networkError)};
}

QCoro::Task<ApiResult<ExportDoneEvent>> DubbingApiService::exportDubbing(QString, std::optional<QString>, MixParams,
                                                                         QString, std::optional<QString>,
                                                                         std::optional<QString>,
                                                                         ExportProgressCallback)
{
    co_return ApiErr<ExportDoneEvent>{ApiError(ApiErrorType::networkError)};
}

QCoro::Task<ApiResult<MixPreviewStreamResult>> DubbingApiService::mixPreviewStream(QString, std::optional<QString>,
                                                                                   MixParams,
                                                                                   std::shared_ptr<CancelToken>)
{
    co_return ApiErr<MixPreviewStreamResult>{ApiError(ApiErrorType::networkError)};
}

const Provider<DubbingApiService> dubbingApiServiceProvider{
    "dubbingApiServiceProvider", [](Container&) { return std::make_shared<DubbingApiService>(nullptr); }};

} // namespace vemora
