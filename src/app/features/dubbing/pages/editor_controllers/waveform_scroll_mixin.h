#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace vemora {

class PlaybackOrchestrator;

// Commits a waveform drag: the new offsets go into the mix settings and the
// preview is mixed again with the kept synthesis. Owned by the editor page.
class WaveformScrollMixin : public QObject {
    Q_OBJECT
public:
    WaveformScrollMixin(Container& container, QObject* page);

    // An absent offset keeps the current one; nothing changes outside editing
    // or when the settings come out the same.
    void updateDelayToMixParams(std::optional<int> bgmStartMs = std::nullopt,
                                std::optional<int> voiceDelayMs = std::nullopt);
    // Mixes again; a failure is logged, never raised.
    QCoro::Task<> onWaveformDragEnd();

private:
    Container& m_container;
    std::shared_ptr<PlaybackOrchestrator> m_orchestrator;
};

} // namespace vemora
