#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vemora {

class AudioPlayerNotifier;
class PlaybackOrchestrator;

// The editor page's entry to the preview: clears the script field's focus,
// opens the processing dialog when a preparation is likely, and hands the tap
// to the orchestrator. Owned by the page (its parent).
class PlaybackControlMixin : public QObject {
    Q_OBJECT
public:
    // `scriptText` reads the script field as typed.
    PlaybackControlMixin(Container& container, QWidget* page, std::function<QString()> scriptText);

    QCoro::Task<> startPlayback(bool force);
    // The playback bar's play button.
    QCoro::Task<> handlePlayPreview() { return startPlayback(false); }
    // The pause insert bar's done-and-play action.
    QCoro::Task<> handleDoneAndPlay() { return startPlayback(true); }
    // After a speaker change, an accepted correction, a template or new music.
    QCoro::Task<> autoPlayAfterSettingsChange();
    // After new mix settings: with a script and a synthesis, the current preview
    // is dropped and a new mix of the kept synthesis streams at once.
    QCoro::Task<> remixAfterSettingsChange();

    PlaybackOrchestrator& orchestrator() const { return *m_orchestrator; }

private:
    bool isMounted() const;

    Container& m_container;
    QPointer<QWidget> m_page;
    std::function<QString()> m_scriptText;
    std::shared_ptr<PlaybackOrchestrator> m_orchestrator;
    std::shared_ptr<AudioPlayerNotifier> m_player;
};

} // namespace vemora
