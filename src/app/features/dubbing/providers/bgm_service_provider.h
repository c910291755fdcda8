#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vemora {

class CancelToken;

// Has the backend analyse a background-music track and stores the result in
// the editing state.
class BgmService {
public:
    explicit BgmService(Container& container) : m_container(container) {}

    // The stored result, or none (not editing, or a failure; nothing is shown
    // here). Throws the ApiError of the sign-in kinds.
    QCoro::Task<std::optional<BgmResult>> parse(QString name, QString url,
                                               std::shared_ptr<CancelToken> cancelToken = {});

private:
    Container& m_container;
};

extern const Provider<BgmService> bgmServiceProvider;

} // namespace vemora
