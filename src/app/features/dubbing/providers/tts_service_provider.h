#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vemora {

class CancelToken;

// Turns the editing state's script and speaker into a synthesis on the
// backend and stores the result in the editing state.
class TtsService {
public:
    explicit TtsService(Container& container) : m_container(container) {}

    // The stored result, or none (not editing, no script or speaker, a script
    // that is no valid SSML, or a failure, which is shown as a toast). Throws
    // the ApiError of the sign-in kinds.
    QCoro::Task<std::optional<TtsResult>> synthesize(std::shared_ptr<CancelToken> cancelToken = {});

private:
    Container& m_container;
};

extern const Provider<TtsService> ttsServiceProvider;

// How long a failure message stays: 2 s up to 30 characters, 5 s beyond.
int ttsFailureToastMs(const QString& text);

} // namespace vemora
