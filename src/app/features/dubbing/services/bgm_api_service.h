#pragma once

#include "features/dubbing/models/bgm_models.h"
#include "shared/core/api_result.h"
#include "shared/core/http_transport.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class ApiClient;
class CancelToken;

// The client of the backend's music endpoints: the library's categories and
// tracks, the user's own tracks, and the upload of a local file (signing,
// object-storage form post, registration). No operation throws.
class BgmApiService {
public:
    explicit BgmApiService(std::shared_ptr<ApiClient> client);

    QCoro::Task<ApiResult<QList<BgmCategory>>> getCategories();
    QCoro::Task<ApiResult<FeaturedBgmListResponse>> getList(QString categoryId,
                                                            std::optional<QString> nextCursor = {});
    QCoro::Task<ApiResult<FeaturedBgmListResponse>> search(QString keyword, std::optional<QString> nextCursor = {});
    QCoro::Task<ApiResult<UserBgmListResponse>> getUserList(std::optional<QString> keyword = {},
                                                            std::optional<QString> nextCursor = {});
    // DELETE of one of the user's tracks.
    QCoro::Task<ApiResult<ApiVoid>> deleteBgm(QString id);

    // Uploads one file and registers it as a track named `name`. `onProgress`
    // gets 0.0, 0.01, then 0.01 + 0.98 x the sent share of the form, 0.99 and
    // 1.0. `cancel` ends the storage post (the page's way out of a slow one).
    QCoro::Task<ApiResult<UserBgm>> upload(QString name, QString fileName, QString filePath,
                                           std::function<void(double)> onProgress,
                                           std::shared_ptr<CancelToken> cancel = {});

    // Inactivity limits of the storage post: connecting, between two send
    // reports, and waiting for the answer.
    void setStorageTimeouts(TransportTimeouts timeouts) { m_storageTimeouts = timeouts; }

private:
    QCoro::Task<ApiResult<UploadSignResponse>> getUploadSign(QString fileName);
    QCoro::Task<ApiResult<ApiVoid>> uploadToOSS(QString filePath, std::function<void(double)> onProgress,
                                                UploadSignResponse sign, std::shared_ptr<CancelToken> cancel);

    std::shared_ptr<ApiClient> m_client;
    TransportTimeouts m_storageTimeouts{15000, 30000, 60000};
};

extern const Provider<BgmApiService> bgmApiServiceProvider;

// The error text a failed storage post shows: the text of its first
// "<Message>...</Message>" (one line), else "上传失败".
QString storageFailureMessage(const QByteArray& body);

} // namespace vemora
