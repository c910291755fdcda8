#include "features/dubbing/pages/dubbing_page.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/dialogs/save_choose_dialog.h"
#include "features/dubbing/models/mix_models.h"
#include "features/dubbing/pages/editor_controllers/playback_control_mixin.h"
#include "features/dubbing/pages/editor_controllers/waveform_scroll_mixin.h"
#include "features/dubbing/pages/select_music_page.h"
#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/playback_orchestrator.h"
#include "features/dubbing/providers/tts_snapshot_provider.h"
#include "features/dubbing/services/draft_service.h"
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
#include "shared/core/router/start_login.h"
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

#include <QCoro/QCoroTimer>

namespace vemora {

namespace {

const QString kFreeRevisionNoTemplate = QStringLiteral("免费修改不能套用模板");

QVariantMap exportResult(const QString& workId)
{
    return QVariantMap{{QStringLiteral("showShareDialog"), true}, {QStringLiteral("workId"), workId}};
}

QString stepName(ExportStep step)
{
    switch (step) {
    case ExportStep::mixing:
        return QStringLiteral("mixing");
    case ExportStep::encoding:
        return QStringLiteral("encoding");
    case ExportStep::uploading:
        return QStringLiteral("uploading");
    case ExportStep::saving:
        return QStringLiteral("saving");
    }
    return QString();
}

} // namespace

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
      m_dubbing(router.container().read(dubbingProvider)),
      m_previousState(m_dubbing->state())
{
    setObjectName(QStringLiteral("DubbingPage"));
    setAutoFillBackground(true);
    // The page itself takes the focus the script field gives up.
    setFocusPolicy(Qt::ClickFocus);

    // 1. The preview player, kept so that leaving can stop it.
    m_audioPlayerNotifier = m_container.read(audioPlayerProvider);
    // 2. The small sample player falls silent.
    std::shared_ptr<MusicPlayer> music = m_container.read(musicPlayerProvider);
    music->stop(); // not awaited

    m_controller = new TextEditingController(this);
    QPointer<DubbingPage> self(this);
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
    updateTextLength();

    // One listener for the page's life, keeping the state it saw last.
    connect(m_dubbing.get(), &DubbingNotifier::stateChanged, this, [self] {
        if (!self)
            return;
        // Copies: the handler may change the state again (and with it the kept one).
        const DubbingState previous = self->m_previousState;
        const DubbingState next = self->m_dubbing->state();
        self->m_previousState = next;
        self->handleExportStateChange(previous, next);
        if (self)
            self->onDubbingChanged();
    });
}

DubbingPage::~DubbingPage()
{
    m_disposed = true;
    disconnect(m_controller, nullptr, this, nullptr);
    // The preview's audio is released, without telling anyone.
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    player->stop(true, false); // not awaited
    log.d(QStringLiteral("[DubbingPage] Disposed"));
}

bool DubbingPage::isFreeRevision() const { return m_inputs.mode == DubbingEditMode::freeRevision; }

bool DubbingPage::isDisposed() const { return m_disposed || property("routeRemoved").toBool(); }

bool DubbingPage::isMounted() const { return !isDisposed() && m_router && m_router->isOnStack(this); }

void DubbingPage::toast(const QString& text) const { m_container.read(toastServiceProvider)->show(text); }

IconTextButton* DubbingPage::bottomItem(int index) const { return m_bottomItems.value(index, nullptr); }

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
    const auto converted = SSMLConverter::fromSSML(text);
    if (!converted)
        return text; // not SSML: a draft keeps the script's own format
    log.d(QStringLiteral("[DubbingPage] Converted SSML to custom format: ") + converted->text);
    return converted->text;
}

// --- views --------------------------------------------------------------------

void DubbingPage::buildViews()
{
    QPointer<DubbingPage> self(this);
    const bool free = isFreeRevision();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_appBar = new DubbingAppBar(
        [self] {
            if (self)
                self->handleBack();
        },
        [self] {
            if (self && self->m_router)
                self->m_router->push(QStringLiteral("help"));
        });
    layout->addWidget(m_appBar);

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
    layout->addWidget(m_textArea, 1);

    if (!free) {
        m_pauseBar = new PauseInsertBar(m_controller, false);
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
            self->handleExport();
    };
    if (!free) {
        callbacks.onSpeakerTap = [self] {
            if (self)
                self->chooseSpeaker();
        };
    }
    m_playbackBar = new PlaybackBar(m_container, callbacks);
    layout->addWidget(m_playbackBar);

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
    QPointer<DubbingPage> self(this);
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
    const bool show = editing && editing->ttsResult && editing->bgmResult;
    if (!show) {
        m_waveArea->setVisible(false);
        return;
    }
    const MixParams& mix = editing->mixParams;
    if (!m_voiceTrack) {
        QPointer<DubbingPage> self(this);
        auto invalidate = [self] {
            if (self) {
                std::shared_ptr<PlaybackOrchestrator> orchestrator = self->m_container.read(playbackOrchestratorProvider);
                orchestrator->invalidateCache(); // not awaited
            }
        };
        m_voiceTrack = new VoiceWaveTrack(*editing->ttsResult, mix.voiceDelayMs, mix.voiceSpeed, invalidate,
                                          [self](int v) {
                                              if (!self)
                                                  return;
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
    QPointer<DubbingPage> self(this);
    std::shared_ptr<PlaybackOrchestrator> orchestrator = m_container.read(playbackOrchestratorProvider);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    co_await orchestrator->invalidateCache();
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
    onScriptEdited(text);
}

void DubbingPage::onScriptEdited(const QString& text)
{
    if (const auto* editing = editingOf(m_dubbing->state()); editing && editing->text != text)
        m_dubbing->updateText(text);
}

void DubbingPage::dropFocus()
{
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
}

// --- opening ------------------------------------------------------------------

QCoro::Task<> DubbingPage::initSpeaker()
{
    QPointer<DubbingPage> self(this);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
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

    m_controller->setText(ensureCustomFormat(param->text.value_or(QString())));
    std::optional<Speaker> speaker;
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
    std::optional<QString> draftId;
    if (m_inputs.draft && m_inputs.draft->isDraft())
        draftId = m_inputs.draft->id;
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
    QPointer<DubbingPage> self(this);
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    player->stop(); // not awaited
    QPointer<AppRouter> router = m_router;
    if (!router)
        co_return;
    const QString route = QStringLiteral("templates");
    QCoro::Task<std::any> pushed = router->push(route);
    const std::any result = co_await std::move(pushed);
    if (!self || self->isDisposed())
        co_return;
    if (const auto* templ = std::any_cast<Template>(&result)) {
        QCoro::Task<> applying = self->applyTemplate(*templ);
        co_await std::move(applying);
    }
}

QCoro::Task<> DubbingPage::applyTemplate(Template templ)
{
    if (isFreeRevision()) {
        toast(kFreeRevisionNoTemplate);
        co_return;
    }
    if (!templ.param)
        co_return;
    const TemplateParam param = *templ.param;
    QPointer<DubbingPage> self(this);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    co_await player->stop(true);
    if (!self || self->isDisposed())
        co_return;

    const QString text = ensureCustomFormat(param.text.value_or(QString()));
    self->m_controller->setText(text);
    dubbing->updateText(text);

    const qint64 speakerId = param.speakerId.value_or(0);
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
    if (param.bgmUrl && !param.bgmUrl->isEmpty())
        dubbing->setPendingBgm(*param.bgmUrl, param.bgmName.value_or(QString()));
    else
        dubbing->removeBgm();
    if (!self || self->isDisposed())
        co_return;
    self->m_playback->autoPlayAfterSettingsChange(); // not awaited
    log.d(QStringLiteral("[DubbingPage] Template applied: speaker=") + QString::number(speakerId));
}

QCoro::Task<> DubbingPage::chooseBgm()
{
    QPointer<DubbingPage> self(this);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    co_await player->stop();
    if (!self || !self->isMounted())
        co_return;
    self->dropFocus();
    QPointer<AppRouter> router = self->m_router;
    const QString route = QStringLiteral("musicPicker");
    QCoro::Task<std::any> pushed = router->push(route);
    const std::any result = co_await std::move(pushed);
    if (!self || self->isDisposed())
        co_return;
    const auto* chosen = std::any_cast<SelectMusicResult>(&result);
    if (!chosen)
        co_return;
    if (chosen->audioUrl.isEmpty()) {
        dubbing->removeBgm();
        co_return;
    }
    if (const auto* editing = editingOf(dubbing->state())) {
        if (!editing->bgmResult || editing->bgmResult->bgmUrl != chosen->audioUrl) {
            MixParams mix = editing->mixParams;
            mix.bgmStartMs = 0;
            dubbing->updateMixParams(mix);
        }
    }
    dubbing->setPendingBgm(chosen->audioUrl, chosen->name);
    std::shared_ptr<PlaybackOrchestrator> orchestrator = m_container.read(playbackOrchestratorProvider);
    co_await orchestrator->invalidateCache();
    if (!self || self->isDisposed())
        co_return;
    self->m_playback->autoPlayAfterSettingsChange(); // not awaited
}

QCoro::Task<> DubbingPage::showCorrectionPage()
{
    const QString text = m_controller->text();
    if (text.trimmed().isEmpty()) {
        toast(QStringLiteral("请输入配音内容"));
        co_return;
    }
    dropFocus();
    QPointer<DubbingPage> self(this);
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
    if (!corrected || *corrected == self->m_controller->text())
        co_return;
    const QString next = *corrected;
    self->m_controller->setText(next);
    self->m_dubbing->updateText(next);
    self->m_playback->autoPlayAfterSettingsChange(); // not awaited
}

void DubbingPage::showAudioSettings()
{
    QPointer<DubbingPage> self(this);
    AudioSettingsSheet::showSheet(this, m_container, [self] {
        if (self && !self->isDisposed())
            self->m_playback->remixAfterSettingsChange(); // not awaited
    }); // not awaited
}

QCoro::Task<> DubbingPage::chooseSpeaker()
{
    if (isFreeRevision()) {
        toast(QStringLiteral("免费修改不能更换主播"));
        co_return;
    }
    QPointer<DubbingPage> self(this);
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    co_await player->stop();
    if (!self || !self->isMounted())
        co_return;
    self->dropFocus();
    QPointer<AppRouter> router = self->m_router;
    const QString route = QStringLiteral("speakerPicker");
    QCoro::Task<std::any> pushed = router->push(route);
    const std::any result = co_await std::move(pushed);
    if (!self || self->isDisposed())
        co_return;
    if (const auto* speaker = std::any_cast<Speaker>(&result))
        self->onSpeakerSelected(*speaker);
}

void DubbingPage::onSpeakerSelected(const Speaker& speaker)
{
    m_dubbing->updateSpeaker(speaker);
    m_playback->autoPlayAfterSettingsChange(); // not awaited
}

// --- leaving ------------------------------------------------------------------

bool DubbingPage::onBackRequest()
{
    handleBack(); // not awaited
    return true;
}

QCoro::Task<> DubbingPage::handleBack()
{
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    player->stop(false, false); // not awaited
    QPointer<DubbingPage> self(this);
    if (!isMounted())
        co_return;
    if (m_controller->text().trimmed().isEmpty()) {
        m_router->remove(this);
        co_return;
    }
    dropFocus();
    const std::optional<int> answer = co_await SaveChooseDialog::show(this);
    if (!self || !self->isMounted())
        co_return;
    const int choice = answer.value_or(SaveChooseDialog::dismissed);
    if (choice == SaveChooseDialog::saveDraft)
        co_await self->saveAndExit();
    else if (choice == SaveChooseDialog::exitDirectly)
        co_await self->saveUnsavedDraftAndExit();
}

QCoro::Task<> DubbingPage::saveAndExit()
{
    QPointer<DubbingPage> self(this);
    if (!m_container.read(isAuthenticatedProvider)->state()) {
        startLogin(*m_router);
        co_return;
    }
    QPointer<OverlayDialog> loading = LoadingDialog::show(this, QStringLiteral("保存中..."));
    std::shared_ptr<DraftService> drafts = m_container.read(draftServiceProvider);
    const auto* editing = editingOf(m_dubbing->state());
    const std::optional<QString> draftId = editing ? editing->draftId : std::nullopt;
    const QString text = m_controller->text();
    bool ok = false;
    try {
        QCoro::Task<bool> saving = drafts->save(text, draftId);
        ok = co_await std::move(saving);
    } catch (const std::exception& e) {
        log.w(QStringLiteral("[DubbingPage] Save failed: ") + QString::fromUtf8(e.what()));
        ok = false;
    }
    if (!self || !self->isMounted())
        co_return;
    if (loading)
        loading->finish({});
    if (!ok) {
        self->toast(QStringLiteral("保存失败"));
        co_return;
    }
    self->toast(QStringLiteral("保存成功"));
    self->m_container.read(frameTickerProvider)->scheduleFrameCallback([self] {
        if (self && self->isMounted())
            self->m_router->remove(self);
    });
}

QCoro::Task<> DubbingPage::saveUnsavedDraftAndExit()
{
    QPointer<DubbingPage> self(this);
    if (m_container.read(isAuthenticatedProvider)->state()) {
        std::shared_ptr<DraftService> drafts = m_container.read(draftServiceProvider);
        const QString text = m_controller->text();
        QCoro::Task<> saving = drafts->saveUnsaved(text);
        co_await std::move(saving);
    }
    if (self && self->isMounted())
        self->m_router->remove(self);
}

// --- export -------------------------------------------------------------------

QCoro::Task<> DubbingPage::handleExport(std::optional<QString> retryTitle)
{
    QPointer<DubbingPage> self(this);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    const auto* editing = editingOf(dubbing->state());
    if (!editing) {
        toast(QStringLiteral("无法导出"));
        co_return;
    }
    if (!editing->ttsResult) {
        toast(QStringLiteral("请先合成语音"));
        co_return;
    }
    // Only what the user has heard is exported: a script, speaker or sample
    // rate changed since the synthesis, or a chosen music not analysed yet
    // (the work would be made without it), asks for a preview first.
    if (needNewTts(m_container) || hasPendingBgm(dubbing->state())) {
        toast(QStringLiteral("请播放试听最新效果"));
        co_return;
    }
    std::shared_ptr<AudioPlayerNotifier> player = m_audioPlayerNotifier;
    co_await player->stop();
    if (!self || self->isDisposed())
        co_return;

    QString title;
    if (retryTitle) {
        title = *retryTitle;
    } else {
        const QString defaultTitle = StringUtils::getDubbingName(self->m_controller->text().trimmed());
        QCoro::Task<std::optional<QString>> asking = InputDialog::show(self, defaultTitle);
        const std::optional<QString> asked = co_await std::move(asking);
        if (!self || self->isDisposed() || !asked || asked->isEmpty())
            co_return;
        title = *asked;
        if (!self->isFreeRevision()) {
            // A free revision costs no dubbing use: no warning then.
            if (!self->isMounted())
                co_return;
            std::shared_ptr<AppPreferences> preferences = self->m_container.read(appPreferencesProvider);
            QCoro::Task<bool> hint = DownloadHintDialog::show(self, preferences);
            const bool ok = co_await std::move(hint);
            if (!ok || !self || self->isDisposed())
                co_return;
        }
    }
    self->m_retryTitle = title;
    if (!self->isMounted())
        co_return;

    self->m_exporting = true;
    std::function<bool()> running = [self] { return self && self->m_exporting; };
    ExportProgressDialog::show(self, self->m_container, running); // not awaited
    std::optional<QString> sourceWorkId;
    if (self->isFreeRevision() && self->m_inputs.work && !self->m_inputs.work->id.isEmpty())
        sourceWorkId = self->m_inputs.work->id;
    QCoro::Task<> exporting = dubbing->exportDubbing(sourceWorkId, title);
    co_await std::move(exporting);
    if (!self)
        co_return;
    self->m_exporting = false;
    if (ExportProgressDialog* dialog = ExportProgressDialog::find(self))
        dialog->refresh();
}

void DubbingPage::handleExportStateChange(const DubbingState& previous, const DubbingState& next)
{
    if (const auto* exporting = std::get_if<DubbingStateExporting>(&next)) {
        log.d(QStringLiteral("[DubbingPage] Exporting: ") + stepName(exporting->step) + QLatin1Char(' ')
              + QString::number(exporting->percent) + QLatin1Char('%'));
        return;
    }
    if (const auto* completed = std::get_if<DubbingStateExportCompleted>(&next)) {
        if (std::holds_alternative<DubbingStateExportCompleted>(previous))
            return;
        log.d(QStringLiteral("[DubbingPage] Export completed, workId: ") + completed->workId);
        if (isDisposed() || !m_router)
            return;
        if (m_inputs.work) {
            popAfterExportDialogCloses(exportResult(completed->workId));
        } else {
            RouteArgs args;
            args.extra = exportResult(completed->workId);
            m_router->replace(this, QStringLiteral("myWorks"), std::move(args));
        }
        return;
    }
    const auto* error = std::get_if<DubbingStateError>(&next);
    if (!error || !std::holds_alternative<DubbingStateExporting>(previous) || isDisposed())
        return;
    if (error->errorType == QLatin1String("quota_exceeded")) {
        handleQuotaExceeded(); // not awaited
        return;
    }
    log.d(QStringLiteral("[DubbingPage] Export error: ") + error->message);
    toast(error->message);
    m_dubbing->clearError();
}

void DubbingPage::popAfterExportDialogCloses(std::any result)
{
    QPointer<DubbingPage> self(this);
    m_container.read(frameTickerProvider)->scheduleFrameCallback([self, result] {
        if (!self)
            return;
        // The progress dialog closes first.
        QTimer::singleShot(80, self, [self, result] {
            if (self && self->isMounted())
                self->m_router->remove(self, result);
        });
    });
}

QCoro::Task<> DubbingPage::handleQuotaExceeded()
{
    QPointer<DubbingPage> self(this);
    m_dubbing->clearError();
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    if (!self || !self->isMounted())
        co_return;
    QPointer<AppRouter> router = self->m_router;
    const QString route = QStringLiteral("purchasePackage");
    QCoro::Task<std::any> pushed = router->push(route);
    const std::any result = co_await std::move(pushed);
    if (!self || !self->isMounted())
        co_return;
    const auto* bought = std::any_cast<bool>(&result);
    if (bought && *bought) {
        QCoro::Task<> again = self->handleExport(self->m_retryTitle);
        co_await std::move(again);
    }
}

} // namespace vemora
