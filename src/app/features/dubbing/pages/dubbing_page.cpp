/*
 * Runs the dubbing editor page: it opens a work, draft, template or empty script and turns taps
 * and edits into calls on the dubbing state, the playback helper and the editor flow. The script
 * lives in the text controller and is copied into the editing state when the two differ; changes
 * of that state come back through onDubbingChanged(), which shows or refreshes the wave tracks.
 * Leaving and exporting are decided by the flow, which reaches this page's dialogs and routes
 * through EditorHost. Waits for a route, the network or the player can outlast the page, so
 * coroutines hold a PageGuard and test it before going on.
 */
#include "features/dubbing/pages/dubbing_page.h"

#include "features/dubbing/dialogs/save_choose_dialog.h"
#include "features/dubbing/models/mix_models.h"
#include "features/dubbing/pages/editor_controllers/playback_control_mixin.h"
#include "features/dubbing/pages/editor_controllers/waveform_scroll_mixin.h"
#include "features/dubbing/pages/select_music_page.h"
#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/editor_flow.h"
#include "features/dubbing/providers/playback_orchestrator.h"
#include "features/dubbing/widgets/audio_settings_sheet.h"
#include "features/dubbing/widgets/dubbing_app_bar.h"
#include "features/dubbing/widgets/dubbing_speaker_bar.h"
#include "features/dubbing/widgets/export_progress_dialog.h"
#include "features/dubbing/widgets/icon_text_button.h"
#include "features/dubbing/widgets/pause_insert_bar.h"
#include "features/dubbing/widgets/playback_bar.h"
#include "features/dubbing/widgets/text_input_area.h"
#include "features/dubbing/widgets/waveform/bgm_wave_track.h"
#include "features/dubbing/widgets/waveform/voice_wave_track.h"
#include "features/speaker/providers/speaker_provider.h"
#include "features/speaker/services/speaker_api_service.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/core/router/start_login.h"
#include "shared/core/window_close_guards.h"
#include "shared/providers/global_providers.h"
#include "shared/services/app_preferences.h"
#include "shared/services/frame_ticker.h"
#include "shared/services/music_player.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/download_hint_dialog.h"
#include "shared/widgets/input_dialog.h"
#include "shared/widgets/loading_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "utils/logger.h"
#include "utils/ssml_converter.h"
#include "utils/string_utils.h"
#include "utils/text_editing_controller.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

namespace {

// Used twice: for a tap on the template button, and in applyTemplate(), which tests the mode again
// for itself.
const QString kFreeRevisionNoTemplate = QStringLiteral("免费修改不能套用模板");

} // namespace

// The flow's dialogs and routes, shown over this page.
class DubbingPage::EditorHost : public DubbingEditorHost {
public:
    // The page owns its host through m_host, so a plain reference is enough here.
    explicit EditorHost(DubbingPage& page) : m_page(page) {}

    bool isDisposed() const override { return m_page.isDisposed(); }
    bool isMounted() const override { return m_page.isMounted(); }
    QString script() const override { return m_page.m_controller->text(); }

    QCoro::Task<LeaveChoice> askLeaveChoice() override
    {
        // The focus is dropped when the question is asked, not when the task is awaited: this
        // method is no coroutine and only hands on the task of ask().
        m_page.dropFocus();
        return ask(&m_page);
    }
    // Anchored to the top-level window instead of the page, and the focus stays where it is.
    QCoro::Task<LeaveChoice> askLeaveChoiceOverWindow() override { return ask(m_page.window()); }
    // Static, so nothing of the host or the page is needed once the dialog has answered, even if
    // both went away meanwhile.
    static QCoro::Task<LeaveChoice> ask(QWidget* anchor)
    {
        const std::optional<int> answer = co_await SaveChooseDialog::show(anchor);
        // A dialog that ends without an answer counts as dismissed, and dismissed falls to the
        // default branch: only an explicit choice can lead out of the page.
        switch (answer.value_or(SaveChooseDialog::dismissed)) {
        case SaveChooseDialog::saveDraft:
            co_return LeaveChoice::saveDraft;
        case SaveChooseDialog::exitDirectly:
            co_return LeaveChoice::exitDirectly;
        default:
            co_return LeaveChoice::stay;
        }
    }
    QCoro::Task<std::optional<QString>> askTitle(QString defaultTitle) override
    {
        return InputDialog::show(&m_page, defaultTitle);
    }
    QCoro::Task<bool> confirmDownloadHint() override
    {
        return DownloadHintDialog::show(&m_page, m_page.m_container.read(appPreferencesProvider));
    }
    QCoro::Task<> showExportProgress(std::function<bool()> exportRunning) override
    {
        return ExportProgressDialog::show(&m_page, m_page.m_container, std::move(exportRunning));
    }
    void refreshExportProgress() override
    {
        // Without an open progress dialog find() gives null and the refresh is dropped.
        if (ExportProgressDialog* dialog = ExportProgressDialog::find(&m_page))
            dialog->refresh();
    }
    void showSaving() override { m_saving = LoadingDialog::show(&m_page, QStringLiteral("保存中...")); }
    void hideSaving() override
    {
        // The QPointer turns null if the dialog was destroyed in the meantime, which makes a late
        // call harmless.
        if (m_saving)
            m_saving->finish({});
    }
    void startLogin() override
    {
        // The qualified name is needed: inside this class a bare startLogin would find the member
        // function, which takes no router.
        if (m_page.m_router)
            vemora::startLogin(*m_page.m_router);
    }
    QCoro::Task<bool> buyPackage() override
    {
        // Copied before the wait, so that after it the coroutine reads only its own locals and not
        // m_page.
        QPointer<AppRouter> router = m_page.m_router;
        if (!router)
            co_return false;
        const std::any result = co_await router->push(QStringLiteral("purchasePackage"));
        // The pointer form of any_cast gives null for an empty result or another type, so going
        // back from the purchase page without a bool counts as not bought instead of throwing.
        const auto* bought = std::any_cast<bool>(&result);
        co_return bought && *bought;
    }
    void close(std::any result) override
    {
        if (m_page.m_router)
            m_page.m_router->remove(&m_page, std::move(result));
    }
    void replaceWithWorks(QVariantMap extra) override
    {
        if (!m_page.m_router)
            return;
        RouteArgs args;
        args.extra = std::move(extra);
        m_page.m_router->replace(&m_page, QStringLiteral("myWorks"), std::move(args));
    }
    void closeWindow() override
    {
        if (m_page.m_router)
            m_page.m_router->requestExit();
    }
    void cancelWindowClose() override
    {
        WindowCloseGuards::cancelClose(*m_page.m_container.read(pluginRegistryProvider));
    }

private:
    DubbingPage& m_page;
    QPointer<OverlayDialog> m_saving;
};

// Asked before the window closes, after the guards of the editors opened
// later; goes with the page.
class DubbingPage::CloseGuard : public ScreenCloseGuard {
public:
    explicit CloseGuard(DubbingPage& page) : ScreenCloseGuard(&page), m_page(page) {}
    // A page that is going never holds the window open, and the short circuit keeps its flow from
    // being asked at all.
    bool mayCloseWindow() override { return m_page.isDisposed() || m_page.m_flow->allowWindowClose(); }
    void closeCancelled() override
    {
        if (!m_page.isDisposed())
            m_page.m_flow->windowCloseCancelled();
    }

private:
    DubbingPage& m_page;
};

// The exact type held in the argument decides how the page opens: a DubbingEditEntry brings a work
// and a mode, a bare Work is taken as a draft, a Template as a template. Anything else, an empty
// value included, leaves the inputs unset and the page starts with an empty script.
DubbingPage::Inputs DubbingPage::inputsFromExtra(const std::any& extra)
{
    Inputs inputs;
    if (const auto* entry = std::any_cast<DubbingEditEntry>(&extra)) {
        inputs.work = entry->work;
        inputs.mode = entry->mode;
    } else if (const auto* work = std::any_cast<Work>(&extra)) {
        inputs.draft = *work;
    } else if (const auto* templ = std::any_cast<Template>(&extra)) {
        inputs.templ = *templ;
    }
    return inputs;
}

DubbingPage::DubbingPage(AppRouter& router, Inputs inputs, QWidget* parent)
    : QWidget(parent),
      m_router(&router),
      m_container(router.container()),
      m_inputs(std::move(inputs)),
      m_dubbing(router.container().read(dubbingProvider))
{
    setObjectName(QStringLiteral("DubbingPage"));
    setAutoFillBackground(true);
    // The page itself takes the focus the script field gives up.
    setFocusPolicy(Qt::ClickFocus);

    // 1. The preview player, kept so that leaving can stop it.
    m_audioPlayerNotifier = m_container.read(audioPlayerProvider);
    // 2. The small sample player falls silent.
    std::shared_ptr<MusicPlayer> music = m_container.read(musicPlayerProvider);
    // A constructor cannot co_await, so the stop is started and left to run by itself.
    detach(music->stop());

    // The controller has to exist before the flow and the playback helper, since the host's
    // script() and the helper's text callback both read it.
    m_controller = new TextEditingController(this);
    m_host = std::make_unique<EditorHost>(*this);
    DubbingEditorFlow::Opening opening;
    opening.finishedWork = m_inputs.work.has_value();
    opening.freeRevision = isFreeRevision();
    // Only a finished work hands its id to the flow; a draft's id goes into the editing state
    // later, in initSpeaker().
    if (m_inputs.work)
        opening.workId = m_inputs.work->id;
    m_flow = std::make_unique<DubbingEditorFlow>(m_container, *m_host, std::move(opening));
    // The callbacks below capture this guard rather than a bare pointer, because some of them can
    // run after the page is gone.
    PageGuard self(this, m_router);
    m_playback = new PlaybackControlMixin(m_container, this, [self] {
        return self ? self->m_controller->text() : QString();
    });
    m_waveform = new WaveformScrollMixin(m_container, this);

    buildViews();

    // 3. The dubbing is set up once the page has been drawn.
    m_container.read(frameTickerProvider)->scheduleFrameCallback([self] {
        if (self && !self->isDisposed())
            self->initSpeaker();
    });
    // 4. The length follows the script.
    connect(m_controller, &TextEditingController::valueChanged, this, &DubbingPage::updateTextLength);
    // Must stay after buildViews(), because the count is written to m_textArea.
    updateTextLength();

    // The page redraws after the flow has seen each change (it may leave the page).
    connect(m_dubbing.get(), &DubbingNotifier::stateChanged, this, [self] {
        if (self)
            self->onDubbingChanged();
    });

    // Closing the window asks what the back button asks (of every editor
    // that is open, this one after those opened over it).
    m_closeGuard = new CloseGuard(*this);
    // Registered last, when m_flow exists: from here on the guard may be asked, and it passes the
    // question to the flow.
    WindowCloseGuards::add(*m_container.read(pluginRegistryProvider), m_closeGuard);
}

DubbingPage::~DubbingPage()
{
    // Set before anything else, so that code run by the calls below already sees the page as
    // disposed.
    m_disposed = true;
    // Deleted while the page's members still exist, since the guard reads the page and its flow
    // through a plain reference. Left to the QWidget destructor, it would outlive them.
    delete m_closeGuard; // nothing asks a page that is going
    // The controller is a child object and is destroyed only after the page's own members; a late
    // valueChanged must not reach updateTextLength() then.
    disconnect(m_controller, nullptr, this, nullptr);
    // The preview's audio is released, without telling anyone.
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    detach(player->stop(true, false));
    log.d(QStringLiteral("[DubbingPage] Disposed"));
}

void DubbingPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show moves the keyboard; when the page is shown again later, the focus stays
    // as it is.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // A user who types at once writes the script: once the router has put the
    // keyboard on the page, it goes on to the field (unless it is read-only).
    if (isFreeRevision())
        return;
    PageGuard self(this, m_router);
    // A zero timer fires after the current event has been handled, which lets the router set its
    // focus first. The page may be removed or hidden in between, hence the tests inside.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isMounted() || !self->isVisible())
            return;
        QWidget* focused = QApplication::focusWidget();
        // The field takes the keyboard only from nobody, from the page itself or from the app bar.
        // If the user has already gone to the speaker bar, say, the focus stays there.
        if (!focused || focused == self.data() || self->m_appBar->isAncestorOf(focused))
            self->m_textArea->editor()->setFocus(Qt::OtherFocusReason);
    });
}

bool DubbingPage::isFreeRevision() const { return m_inputs.mode == DubbingEditMode::freeRevision; }

// True in two phases: during destruction, and earlier, when the route has been removed but the
// widget still exists. A property that was never set reads as false.
bool DubbingPage::isDisposed() const { return m_disposed || property("routeRemoved").toBool(); }

// Stricter than isDisposed(): a page can be alive and still fail this test. It is used before
// opening something over the page, while isDisposed() is enough for writing to its state.
bool DubbingPage::isMounted() const { return !isDisposed() && pageShown(this, m_router); }

void DubbingPage::toast(const QString& text) const { m_container.read(toastServiceProvider)->show(text); }

// An index outside the bar gives null instead of failing an assertion.
IconTextButton* DubbingPage::bottomItem(int index) const { return m_bottomItems.value(index, nullptr); }

// The first source that has a parameter record wins, in the order draft, work, template; a source
// without one is passed over. No record at all sends initSpeaker() down the path of a new script.
std::optional<TemplateParam> DubbingPage::paramRecord() const
{
    if (m_inputs.draft && m_inputs.draft->param)
        return m_inputs.draft->param;
    if (m_inputs.work && m_inputs.work->param)
        return m_inputs.work->param;
    if (m_inputs.templ && m_inputs.templ->param)
        return m_inputs.templ->param;
    return std::nullopt;
}

QString DubbingPage::ensureCustomFormat(const QString& text)
{
    // Run on the text of a parameter record before it reaches the field, so that SSML is turned
    // into the script's own format instead of being shown as tags.
    const auto converted = SSMLConverter::fromSSML(text);
    if (!converted)
        return text; // not SSML: a draft keeps the script's own format
    log.d(QStringLiteral("[DubbingPage] Converted SSML to custom format: ") + converted->text);
    return converted->text;
}

// --- views --------------------------------------------------------------------

void DubbingPage::buildViews()
{
    PageGuard self(this, m_router);
    // A free revision locks the script and the speaker: the field is read-only, the pause bar is
    // left out and the playback bar gets no speaker callback. Music, polyphones and audio settings
    // stay open to it.
    const bool free = isFreeRevision();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_appBar = new DubbingAppBar(
        [self] {
            if (self)
                self->m_flow->handleBack();
        },
        [self] {
            if (self && self->m_router)
                self->m_router->push(QStringLiteral("help"));
        });
    layout->addWidget(m_appBar);

    // A speaker picked in the bar goes straight to onSpeakerSelected(); the second callback opens
    // the picker route, whose result ends in the same method.
    m_speakerBar = new DubbingSpeakerBar(
        m_container,
        [self](const Speaker& speaker) {
            if (self)
                self->onSpeakerSelected(speaker);
        },
        [self] {
            if (self)
                self->chooseSpeaker();
        },
        !free);
    layout->addWidget(m_speakerBar);

    auto* separator = new QFrame;
    separator->setObjectName(QStringLiteral("dubbingSeparator"));
    separator->setFixedHeight(1);
    layout->addWidget(separator);

    m_textArea = new TextInputArea(m_controller);
    m_textArea->setReadOnly(free);
    m_textArea->editor()->setAccessibleName(QStringLiteral("配音文案"));
    connect(m_textArea, &TextInputArea::changed, this, &DubbingPage::onScriptEdited);
    connect(m_textArea, &TextInputArea::editRefused, this, [this] { toast(QStringLiteral("免费修改不能修改文案")); });
    // The stretch of 1 gives the script field the height the other rows leave over.
    layout->addWidget(m_textArea, 1);

    if (!free) {
        m_pauseBar = new PauseInsertBar(m_controller, false);
        // A click on the bar keeps the keyboard where it is when the script has
        // it: the page would otherwise take the click's focus, and the next
        // keystrokes would be lost.
        m_pauseBar->setFocusProxy(m_textArea->editor());
        connect(m_pauseBar, &PauseInsertBar::doneAndPlay, this, [self] {
            if (self)
                self->m_playback->handleDoneAndPlay();
        });
        connect(m_pauseBar, &PauseInsertBar::toastRequested, this, [self](const QString& text) {
            if (self)
                self->toast(text);
        });
        layout->addWidget(m_pauseBar);
    }

    // This desktop has no on-screen keyboard: the bottom inset is always 0, so
    // the playback bar, the strips and the bottom bar always show.
    PlaybackBar::Callbacks callbacks;
    callbacks.onPlay = [self] {
        if (self)
            self->m_playback->handlePlayPreview();
    };
    callbacks.onDownload = [self] {
        if (self)
            self->m_flow->handleExport();
    };
    // In a free revision the callback stays empty, so the playback bar has nothing to call for a
    // speaker tap.
    if (!free) {
        callbacks.onSpeakerTap = [self] {
            if (self)
                self->chooseSpeaker();
        };
    }
    m_playbackBar = new PlaybackBar(m_container, callbacks);
    layout->addWidget(m_playbackBar);

    // Starts empty and hidden; rebuildWaveformArea() fills it when speech and music are both there
    // for the first time.
    m_waveArea = new QWidget;
    m_waveArea->setObjectName(QStringLiteral("waveformArea"));
    auto* waveLayout = new QVBoxLayout(m_waveArea);
    waveLayout->setContentsMargins(0, 0, 0, 0);
    waveLayout->setSpacing(0);
    m_waveArea->setVisible(false);
    layout->addWidget(m_waveArea);

    layout->addWidget(buildBottomNav());
}

QWidget* DubbingPage::buildBottomNav()
{
    struct Item {
        const char* label;
        const char* icon;
        const char* name;
    };
    // The position in this table is the index that handleBottomNavTap() switches on, so a new
    // order here needs the same new order there.
    static const Item items[] = {
        {"找模板", ":/assets/svgs/ic_nav_template.svg", "navTemplate"},
        {"选音乐", ":/assets/svgs/ic_nav_music.svg", "navMusic"},
        {"改多音字", ":/assets/svgs/ic_nav_polyphone.svg", "navPolyphone"},
        {"音频设置", ":/assets/svgs/ic_nav_audio_settings.svg", "navAudioSettings"},
    };
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("dubbingBottomBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(0);
    PageGuard self(this, m_router);
    // The bound is written out and has to follow the number of entries in the table.
    for (int i = 0; i < 4; ++i) {
        const QString label = QString::fromUtf8(items[i].label);
        auto* button = new IconTextButton(QString::fromLatin1(items[i].icon), label, IconTextButton::Layout::vertical, 24);
        button->setObjectName(QString::fromLatin1(items[i].name));
        button->setTone(IconTextButton::Tone::text);
        button->setAccessibleName(label);
        button->setFocusPolicy(Qt::StrongFocus);
        connect(button, &QAbstractButton::clicked, this, [self, i] {
            if (self)
                self->handleBottomNavTap(i);
        });
        row->addWidget(button, 1);
        m_bottomItems.append(button);
    }
    return bar;
}

void DubbingPage::onDubbingChanged() { rebuildWaveformArea(); }

void DubbingPage::rebuildWaveformArea()
{
    const DubbingState& state = m_dubbing->state();
    const auto* editing = editingOf(state);
    // Both results are needed: with speech alone the whole area stays hidden, the voice track too.
    // Tracks that exist already are kept while hidden and get fresh values at the next show.
    const bool show = editing && editing->ttsResult && editing->bgmResult;
    if (!show) {
        m_waveArea->setVisible(false);
        return;
    }
    const MixParams& mix = editing->mixParams;
    // Both tracks are made together, so testing one speaks for both. Later changes go through
    // setValues(), which keeps the widgets and their callbacks.
    if (!m_voiceTrack) {
        PageGuard self(this, m_router);
        auto invalidate = [self] {
            if (self) {
                std::shared_ptr<PlaybackOrchestrator> orchestrator = self->m_container.read(playbackOrchestratorProvider);
                detach(orchestrator->invalidateCache());
            }
        };
        m_voiceTrack = new VoiceWaveTrack(*editing->ttsResult, mix.voiceDelayMs, mix.voiceSpeed, invalidate,
                                          [self](int v) {
                                              if (!self)
                                                  return;
                                              // The first argument is the music start, the second
                                              // the voice delay, and nullopt marks the one that
                                              // was not dragged. The value is stored before the
                                              // drag is reported as ended, so whatever follows the
                                              // drag finds the new delay.
                                              self->m_waveform->updateDelayToMixParams(std::nullopt, v);
                                              self->m_waveform->onWaveformDragEnd();
                                          });
        m_bgmTrack = new BgmWaveTrack(
            *editing->bgmResult, mix.bgmStartMs, invalidate,
            [self](int v) {
                if (!self)
                    return;
                self->m_waveform->updateDelayToMixParams(v, std::nullopt);
                self->m_waveform->onWaveformDragEnd();
            },
            [self] {
                if (self)
                    self->removeBgmAfterInvalidate();
            });
        auto* divider = new QFrame;
        divider->setObjectName(QStringLiteral("dubbingSeparator"));
        divider->setFixedHeight(1);
        // The cast holds because buildViews() gave this widget a QVBoxLayout.
        auto* waveLayout = static_cast<QVBoxLayout*>(m_waveArea->layout());
        waveLayout->addWidget(m_voiceTrack);
        waveLayout->addWidget(divider);
        waveLayout->addWidget(m_bgmTrack);
    } else {
        m_voiceTrack->setValues(*editing->ttsResult, mix.voiceDelayMs, mix.voiceSpeed);
        m_bgmTrack->setValues(*editing->bgmResult, mix.bgmStartMs);
    }
    m_waveArea->setVisible(true);
}

QCoro::Task<> DubbingPage::removeBgmAfterInvalidate()
{
    PageGuard self(this, m_router);
    // The local shared pointers keep the orchestrator and the notifier alive through the wait,
    // whatever happens to the page.
    std::shared_ptr<PlaybackOrchestrator> orchestrator = m_container.read(playbackOrchestratorProvider);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    co_await orchestrator->invalidateCache();
    // If the page went away during the wait, the music stays in the state, which may by then serve
    // another page.
    if (!self || self->isDisposed())
        co_return;
    dubbing->removeBgm();
}

void DubbingPage::updateTextLength()
{
    const QString& text = m_controller->text();
    const int length = StringUtils::getDubbingLengthSync(text);
    if (length != m_textLength) {
        m_textLength = length;
        m_textArea->setWordCount(length);
    }
    // Called even when the length is unchanged, because the words can change while the count stays
    // the same.
    onScriptEdited(text);
}

void DubbingPage::onScriptEdited(const QString& text)
{
    // Before initEditing() there is no editing state and the edit stays in the controller alone,
    // from which initSpeaker() picks it up. The comparison stops repeats: one edit can arrive here
    // from the field and again from the controller.
    if (const auto* editing = editingOf(m_dubbing->state()); editing && editing->text != text)
        m_dubbing->updateText(text);
}

void DubbingPage::dropFocus()
{
    // Only a child of this page loses the focus; a widget of another window, or the page itself,
    // keeps it.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
}

// --- opening ------------------------------------------------------------------

QCoro::Task<> DubbingPage::initSpeaker()
{
    PageGuard self(this, m_router);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    // Cleared before the first wait, so that nothing left in the state from earlier editing shows
    // while the speaker loads.
    dubbing->reset();
    const std::optional<TemplateParam> param = paramRecord();
    log.d(QStringLiteral("[DubbingPage] _initSpeaker() called, template: ")
          + (m_inputs.templ ? QStringLiteral("has template") : QStringLiteral("null"))
          + QStringLiteral(", draft: ") + (m_inputs.draft ? QStringLiteral("has draft") : QStringLiteral("null")));

    if (!param) {
        std::shared_ptr<SpeakerNotifier> speakers = m_container.read(speakerProvider);
        const std::optional<Speaker> speaker = co_await speakers->getDefaultSpeaker();
        if (!self || self->isDisposed())
            co_return;
        // Whatever was typed while the speaker loaded stays the script.
        dubbing->initEditing(speaker, self->m_controller->text());
        co_return;
    }

    // Set before the speaker is requested, so the user sees the script while the request runs.
    m_controller->setText(ensureCustomFormat(param->text.value_or(QString())));
    std::optional<Speaker> speaker;
    // A missing id becomes 0 and sends no request. Without an id, or after a failed request,
    // editing still opens, with no speaker set.
    const qint64 speakerId = param->speakerId.value_or(0);
    if (speakerId >= 1) {
        std::shared_ptr<SpeakerApiService> api = m_container.read(speakerApiServiceProvider);
        const ApiResult<Speaker> result = co_await api->getSpeakerDetail(speakerId);
        if (result.isOk())
            speaker = result.value();
        else
            log.w(QStringLiteral("[DubbingPage] Failed to load speaker: ") + result.error().toString());
    }
    if (!self || self->isDisposed())
        co_return;
    // Only a Work that is marked as a draft passes its id on; otherwise the editing state starts
    // without a draft id.
    std::optional<QString> draftId;
    if (m_inputs.draft && m_inputs.draft->isDraft())
        draftId = m_inputs.draft->id;
    // The text is read from the controller again instead of being reused from above, which keeps
    // what was typed during the request. A record without a speed means 1.0.
    dubbing->initEditing(speaker, m_controller->text(), draftId, param->voiceSpeed.value_or(1.0));
    if (param->bgmUrl && !param->bgmUrl->isEmpty())
        dubbing->setPendingBgm(*param->bgmUrl, param->bgmName.value_or(QString()));
    dubbing->updateMixParams(MixParams::fromTemplateParam(*param));
}

// --- bottom bar ---------------------------------------------------------------

void DubbingPage::handleBottomNavTap(int index)
{
    dropFocus();
    switch (index) {
    case 0:
        // Refused here, before openTemplates() would stop the player and leave the page for
        // nothing.
        if (isFreeRevision()) {
            toast(kFreeRevisionNoTemplate);
            return;
        }
        openTemplates();
        break;
    case 1:
        chooseBgm();
        break;
    case 2:
        showCorrectionPage();
        break;
    case 3:
        showAudioSettings();
        break;
    default:
        break;
    }
}

QCoro::Task<> DubbingPage::openTemplates()
{
    PageGuard self(this, m_router);
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    // Not waited for, so the template page opens at once; applyTemplate() waits for a stop of its
    // own before it changes anything.
    detach(player->stop());
    QPointer<AppRouter> router = m_router;
    if (!router)
        co_return;
    const QString route = QStringLiteral("templates");
    QCoro::Task<std::any> pushed = router->push(route);
    const std::any result = co_await std::move(pushed);
    if (!self || self->isDisposed())
        co_return;
    // Coming back without a choice leaves no Template in the result, and the script stays
    // untouched.
    if (const auto* templ = std::any_cast<Template>(&result)) {
        QCoro::Task<> applying = self->applyTemplate(*templ);
        co_await std::move(applying);
    }
}

// The template is taken by value: the coroutine keeps its own copy across the waits and does not
// depend on the caller's result.
QCoro::Task<> DubbingPage::applyTemplate(Template templ)
{
    if (isFreeRevision()) {
        toast(kFreeRevisionNoTemplate);
        co_return;
    }
    if (!templ.param)
        co_return;
    const TemplateParam param = *templ.param;
    PageGuard self(this, m_router);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    // Waited for, so the old preview has stopped before script, speaker and music change under it.
    co_await player->stop(true);
    if (!self || self->isDisposed())
        co_return;

    const QString text = ensureCustomFormat(param.text.value_or(QString()));
    self->m_controller->setText(text);
    dubbing->updateText(text);

    const qint64 speakerId = param.speakerId.value_or(0);
    // A template without a speaker keeps the current one, and so does a failed request; the rest
    // of the template is applied in both cases.
    if (speakerId > 0) {
        std::shared_ptr<SpeakerApiService> api = m_container.read(speakerApiServiceProvider);
        const ApiResult<Speaker> result = co_await api->getSpeakerDetail(speakerId);
        if (!self || self->isDisposed())
            co_return;
        if (result.isOk())
            dubbing->updateSpeaker(result.value());
        else
            log.w(QStringLiteral("[DubbingPage] Failed to load speaker: ") + result.error().toString());
    }
    dubbing->updateMixParams(MixParams::fromTemplateParam(param));
    // A template replaces the music as well: if it names none, the music of the script so far is
    // removed.
    if (param.bgmUrl && !param.bgmUrl->isEmpty())
        dubbing->setPendingBgm(*param.bgmUrl, param.bgmName.value_or(QString()));
    else
        dubbing->removeBgm();
    // Tested again although nothing was awaited since: the calls above change the dubbing state,
    // and the flow may leave the page in response.
    if (!self || self->isDisposed())
        co_return;
    detach(self->m_playback->autoPlayAfterSettingsChange());
    log.d(QStringLiteral("[DubbingPage] Template applied: speaker=") + QString::number(speakerId));
}

// The result has two kinds of nothing: nullopt means the page went away or was covered before the
// picker opened, while an empty any inside means the user closed the picker without choosing.
QCoro::Task<std::optional<std::any>> DubbingPage::pickWithPlayerStopped(QString route)
{
    PageGuard self(this, m_router);
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    co_await player->stop();
    // Asks for isMounted() and not just for a living page: if another page came up while the
    // player was stopping, the picker must not open on top of it.
    if (!self || !self->isMounted())
        co_return std::nullopt;
    self->dropFocus();
    QPointer<AppRouter> router = self->m_router;
    QCoro::Task<std::any> pushed = router->push(route);
    std::any result = co_await std::move(pushed);
    if (!self || self->isDisposed())
        co_return std::nullopt;
    co_return result;
}

QCoro::Task<> DubbingPage::chooseBgm()
{
    PageGuard self(this, m_router);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    QCoro::Task<std::optional<std::any>> picking = pickWithPlayerStopped(QStringLiteral("musicPicker"));
    const std::optional<std::any> result = co_await std::move(picking);
    if (!self || !result)
        co_return;
    const auto* chosen = std::any_cast<SelectMusicResult>(&*result);
    if (!chosen)
        co_return;
    // A result with an empty address is the choice of no music, unlike leaving the picker, which
    // gives no result at all.
    if (chosen->audioUrl.isEmpty()) {
        dubbing->removeBgm();
        co_return;
    }
    if (const auto* editing = editingOf(dubbing->state())) {
        // The start offset belongs to one piece of music. With an offset of 3000 on song A,
        // choosing B resets it to 0, while choosing A again keeps 3000. If no music is loaded yet,
        // it is reset too.
        if (!editing->bgmResult || editing->bgmResult->bgmUrl != chosen->audioUrl) {
            // Changed on a copy, since the state is only handed out for reading and updates go
            // through the notifier.
            MixParams mix = editing->mixParams;
            mix.bgmStartMs = 0;
            dubbing->updateMixParams(mix);
        }
    }
    dubbing->setPendingBgm(chosen->audioUrl, chosen->name);
    std::shared_ptr<PlaybackOrchestrator> orchestrator = m_container.read(playbackOrchestratorProvider);
    // Waited for, so that the automatic preview below starts only after the old mix has been
    // dropped.
    co_await orchestrator->invalidateCache();
    if (!self || self->isDisposed())
        co_return;
    detach(self->m_playback->autoPlayAfterSettingsChange());
}

QCoro::Task<> DubbingPage::showCorrectionPage()
{
    const QString text = m_controller->text();
    // Trimmed for this test only; the correction page gets the text with its spaces and line
    // breaks.
    if (text.trimmed().isEmpty()) {
        toast(QStringLiteral("请输入配音内容"));
        co_return;
    }
    dropFocus();
    PageGuard self(this, m_router);
    QPointer<AppRouter> router = m_router;
    if (!router)
        co_return;
    const QString route = QStringLiteral("textCorrection");
    RouteArgs args;
    args.extra = text;
    QCoro::Task<std::any> pushed = router->push(route, std::move(args));
    const std::any result = co_await std::move(pushed);
    if (!self || self->isDisposed())
        co_return;
    const auto* corrected = std::any_cast<QString>(&result);
    // Leaving without finishing gives null, and finishing without a change gives the same text;
    // neither touches the script or starts the preview.
    if (!corrected || *corrected == self->m_controller->text())
        co_return;
    const QString next = *corrected;
    self->m_controller->setText(next);
    self->m_dubbing->updateText(next);
    detach(self->m_playback->autoPlayAfterSettingsChange());
}

void DubbingPage::showAudioSettings()
{
    PageGuard self(this, m_router);
    // Changes in the sheet lead to a remix, where a new script, speaker or piece of music leads to
    // autoPlayAfterSettingsChange().
    detach(AudioSettingsSheet::showSheet(this, m_container, [self] {
        if (self && !self->isDisposed())
            detach(self->m_playback->remixAfterSettingsChange());
    }));
}

QCoro::Task<> DubbingPage::chooseSpeaker()
{
    // Tested before the player is stopped, so a refused request leaves a running preview alone.
    if (isFreeRevision()) {
        toast(QStringLiteral("免费修改不能更换主播"));
        co_return;
    }
    PageGuard self(this, m_router);
    QCoro::Task<std::optional<std::any>> picking = pickWithPlayerStopped(QStringLiteral("speakerPicker"));
    const std::optional<std::any> result = co_await std::move(picking);
    if (!self || !result)
        co_return;
    if (const auto* speaker = std::any_cast<Speaker>(&*result))
        self->onSpeakerSelected(*speaker);
}

void DubbingPage::onSpeakerSelected(const Speaker& speaker)
{
    // The speaker goes into the state first, so that the preview started next finds the new one
    // there.
    m_dubbing->updateSpeaker(speaker);
    detach(m_playback->autoPlayAfterSettingsChange());
}

// --- leaving ------------------------------------------------------------------

bool DubbingPage::onBackRequest()
{
    // The answer comes later: the flow may still ask the user whether to save. Returning true at
    // once tells the caller that the page has taken the request over.
    detach(m_flow->handleBack());
    return true;
}

} // namespace vemora
