#pragma once

#include "features/dubbing/models/dubbing_edit_entry.h"
#include "features/dubbing/models/dubbing_state.h"
#include "features/template/models/template_models.h"
#include "shared/core/router/app_router.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <any>
#include <memory>
#include <optional>

class QFrame;

namespace vemora {

class AudioPlayerNotifier;
class BgmWaveTrack;
class DubbingAppBar;
class DubbingEditorFlow;
class DubbingNotifier;
class DubbingSpeakerBar;
class IconTextButton;
class PauseInsertBar;
class PlaybackBar;
class PlaybackControlMixin;
class TextEditingController;
class TextInputArea;
class VoiceWaveTrack;
class WaveformScrollMixin;
struct Speaker;

// The screen on which a dubbing is made: the script, the speaker, the music,
// the mix, the preview and the export. The dubbing itself lives in the
// dubbing state, leaving and exporting in the editor flow; the page holds the
// script field and shows the flow's dialogs and routes.
class DubbingPage : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    // What the editor was opened with; at most one kind is present.
    struct Inputs {
        std::optional<Template> templ;     // start from a template
        std::optional<Work> draft;         // continue a draft
        std::optional<Work> work;          // a finished work reopened...
        std::optional<DubbingEditMode> mode; // ...in this mode
    };
    // The route's extra: a DubbingEditEntry, a Work, a Template, or anything else (nothing).
    static Inputs inputsFromExtra(const std::any& extra);

    DubbingPage(AppRouter& router, Inputs inputs, QWidget* parent = nullptr);
    ~DubbingPage() override;

    bool onBackRequest() override;

    bool isFreeRevision() const;
    int textLength() const { return m_textLength; }

    TextEditingController* textController() const { return m_controller; }
    DubbingAppBar* appBar() const { return m_appBar; }
    DubbingSpeakerBar* speakerBar() const { return m_speakerBar; }
    TextInputArea* textArea() const { return m_textArea; }
    PauseInsertBar* pauseBar() const { return m_pauseBar; }
    PlaybackBar* playbackBar() const { return m_playbackBar; }
    // Shown only while a synthesis and an analysed music both exist.
    QWidget* waveformArea() const { return m_waveArea; }
    // 0 "找模板", 1 "选音乐", 2 "改多音字", 3 "音频设置".
    IconTextButton* bottomItem(int index) const;

    // Leaving and exporting.
    DubbingEditorFlow* flow() const { return m_flow.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    class EditorHost;
    class CloseGuard;

    void buildViews();
    QWidget* buildBottomNav();
    void onDubbingChanged();
    void rebuildWaveformArea();
    void updateTextLength();
    void onScriptEdited(const QString& text);
    void dropFocus();
    bool isDisposed() const;
    // Still on the root stack and not disposed.
    bool isMounted() const;
    void toast(const QString& text) const;
    std::optional<TemplateParam> paramRecord() const;
    static QString ensureCustomFormat(const QString& text);

    QCoro::Task<> initSpeaker();
    void handleBottomNavTap(int index);
    QCoro::Task<> openTemplates();
    QCoro::Task<> applyTemplate(Template templ);
    // Stops the preview, then opens a picker and hands back what it returned;
    // nothing when the page left the screen first or went while it was open.
    QCoro::Task<std::optional<std::any>> pickWithPlayerStopped(QString route);
    QCoro::Task<> chooseBgm();
    QCoro::Task<> showCorrectionPage();
    void showAudioSettings();
    QCoro::Task<> chooseSpeaker();
    void onSpeakerSelected(const Speaker& speaker);
    QCoro::Task<> removeBgmAfterInvalidate();

    QPointer<AppRouter> m_router;
    Container& m_container;
    Inputs m_inputs;
    std::shared_ptr<DubbingNotifier> m_dubbing;
    std::shared_ptr<AudioPlayerNotifier> m_audioPlayerNotifier;
    TextEditingController* m_controller = nullptr;
    PlaybackControlMixin* m_playback = nullptr;
    WaveformScrollMixin* m_waveform = nullptr;

    DubbingAppBar* m_appBar = nullptr;
    DubbingSpeakerBar* m_speakerBar = nullptr;
    TextInputArea* m_textArea = nullptr;
    PauseInsertBar* m_pauseBar = nullptr;
    PlaybackBar* m_playbackBar = nullptr;
    QWidget* m_waveArea = nullptr;
    VoiceWaveTrack* m_voiceTrack = nullptr;
    BgmWaveTrack* m_bgmTrack = nullptr;
    QList<IconTextButton*> m_bottomItems;

    int m_textLength = 0;
    bool m_disposed = false;
    bool m_shownOnce = false;
    // The flow goes before the host it calls.
    std::unique_ptr<EditorHost> m_host;
    std::unique_ptr<DubbingEditorFlow> m_flow;
    CloseGuard* m_closeGuard = nullptr;
};

} // namespace vemora
