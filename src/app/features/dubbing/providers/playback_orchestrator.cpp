/*
 * Takes a preview from a tap to sound. togglePlay settles what the tap means, prepare parses
 * pending music and finds or makes the speech, and startStreamingPreview and streamAttempt request
 * the mix and hand its stream to the player. A run carries its chain number and a cancel token
 * through these calls and compares them with the members after it has waited, because a newer run,
 * a cancel or the end of the container may have come in between. The speech and mix snapshots are
 * saved as a run succeeds, and later taps compare against them to choose between resuming,
 * replaying and mixing again.
 */
#include "features/dubbing/providers/playback_orchestrator.h"

#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/providers/bgm_service_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/mix_snapshot_provider.h"
#include "features/dubbing/providers/tts_service_provider.h"
#include "features/dubbing/providers/tts_snapshot_provider.h"
#include "features/dubbing/services/dubbing_api_service.h"
#include "shared/core/api_error.h"
#include "shared/core/cancel_token.h"
#include "shared/services/toast_service.h"
#include "utils/logger.h"

#include <QPointer>

#include <exception>

namespace vemora {

namespace {

const QString kUserCancelled = QStringLiteral("user cancelled");
const QString kNewMixRequest = QStringLiteral("new mix request");

QString textOf(const std::exception& e)
{
    // The two error types with a text of their own are tried first. A pointer dynamic_cast gives
    // null on a mismatch, so other exceptions fall through to what().
    if (const auto* api = dynamic_cast<const ApiError*>(&e))
        return api->toString();
    if (const auto* engine = dynamic_cast<const AudioEngineError*>(&e))
        return engine->toString();
    return QString::fromUtf8(e.what());
}

QString playFailed(const QString& message) { return QStringLiteral("播放失败: ") + message; }

} // namespace

QString playbackPhaseName(PlaybackPhase phase)
{
    switch (phase) {
    case PlaybackPhase::idle: return QStringLiteral("idle");
    case PlaybackPhase::preparing: return QStringLiteral("preparing");
    case PlaybackPhase::playing: return QStringLiteral("playing");
    case PlaybackPhase::cancelled: return QStringLiteral("cancelled");
    case PlaybackPhase::error: return QStringLiteral("error");
    }
    // Reached only by a value that is none of the enumerators; the result is then a null string.
    return {};
}

PlaybackState PlaybackState::copyWith(PlaybackPhase nextPhase, std::optional<QString> message) const
{
    PlaybackState next = *this;
    next.phase = nextPhase;
    // No message keeps the old text, while an empty string replaces it. Callers therefore pass
    // QString() to wipe the text of an earlier failure.
    if (message)
        next.errorMessage = std::move(message);
    return next;
}

// The container's lifetime is held weakly, so it can be asked whether the container has ended
// without keeping it alive. The player is held strongly, so it stays usable after that end.
PlaybackOrchestrator::PlaybackOrchestrator(Container& container)
    : m_container(container), m_containerAlive(container.lifetime()), m_player(container.read(audioPlayerProvider))
{
    connect(m_player.get(), &Notifier::stateChanged, this, &PlaybackOrchestrator::onPlayerState);
}

void PlaybackOrchestrator::onPlayerState()
{
    // A preview that broke off after it started playing (the stream was cut or
    // stalled past the limit) is said so: what played was only part of it.
    if (!m_playingChain || *m_playingChain != m_chain || state().phase != PlaybackPhase::playing)
        return;
    // Reports that arrive before the phase is playing were turned away above: a refused start is
    // handled by streamAttempt itself, so it is not announced twice.
    if (m_player->state().status != PlayerStatus::error)
        return;
    // Cleared before the phase and the toast, so that one broken stream is announced once even if
    // either of them leads back here.
    m_playingChain.reset();
    const QString message = m_player->state().error.value_or(QString());
    log.d(QStringLiteral("[PlaybackOrchestrator] Streaming playback broke off: ") + message);
    setPhase(PlaybackPhase::error, message);
    toast(QStringLiteral("试听中断: ") + message);
}

// Coroutines that are still suspended hold a QPointer to this object. They find it null when they
// wake and return without touching a member.
PlaybackOrchestrator::~PlaybackOrchestrator()
{
    // Nothing may run on for a holder that is gone.
    if (m_processingToken)
        m_processingToken->cancel(kUserCancelled);
    if (m_mixToken)
        m_mixToken->cancel(kNewMixRequest);
}

void PlaybackOrchestrator::setPhase(PlaybackPhase phase, std::optional<QString> message)
{
    setState(state().copyWith(phase, std::move(message)));
}

void PlaybackOrchestrator::toast(const QString& text)
{
    // The player may still report a break-off after the container has ended.
    if (!m_containerAlive.expired())
        m_container.read(toastServiceProvider)->show(text);
}

// Reads members, so a caller that has waited must test its QPointer first. The chain number
// outlasts the cancelled phase: if cancel() raises it from 4 to 5, run 4 stays stale even after
// the next tap has set the phase back to idle. A null token leaves the other tests in force.
bool PlaybackOrchestrator::isStale(quint64 chain, const std::shared_ptr<CancelToken>& token) const
{
    return chain != m_chain || state().phase == PlaybackPhase::cancelled || (token && token->isCancelled())
        || m_containerAlive.expired();
}

void PlaybackOrchestrator::cancelProcessingToken()
{
    // A cancelled token stays in the member, so this test makes a second call do nothing.
    if (m_processingToken && !m_processingToken->isCancelled()) {
        m_processingToken->cancel(kUserCancelled);
        log.d(QStringLiteral("[PlaybackOrchestrator] Processing cancelled"));
    }
}

void PlaybackOrchestrator::cancelMixToken()
{
    if (m_mixToken && !m_mixToken->isCancelled()) {
        m_mixToken->cancel(kNewMixRequest);
        log.d(QStringLiteral("[PlaybackOrchestrator] Previous mix request cancelled"));
    }
}

QCoro::Task<> PlaybackOrchestrator::togglePlay(bool forceRestart, QString text)
{
    // After a wait, self tells whether this object still exists, and the local player pointer
    // keeps the player alive even if it does not.
    QPointer<PlaybackOrchestrator> self(this);
    std::shared_ptr<AudioPlayerNotifier> player = m_player;

    // A past cancel or failure ends with the next tap. Doing this first means that the early
    // returns below also leave the phase idle and the old message gone.
    if (state().phase == PlaybackPhase::cancelled || state().phase == PlaybackPhase::error)
        setPhase(PlaybackPhase::idle, QString());

    // Read once, before anything waits. After a broken stream is dropped below, the later branches
    // still see the error status, skip both paused and playing handling, and go on to a fresh
    // preparation.
    const PlayerStatus status = player->state().status;
    if (!forceRestart && status == PlayerStatus::playing) {
        co_await player->pause();
        co_return;
    }
    // Tested after the pause, so a running preview can still be paused when the script has been
    // emptied meanwhile.
    if (text.trimmed().isEmpty()) {
        toast(QStringLiteral("请输入配音文本"));
        co_return;
    }
    // A stream that broke or could not be decoded left only part of the mix:
    // drop it, so that it is asked for again instead of replayed as if whole.
    if (status == PlayerStatus::error && player->hasCachedAudio()) {
        co_await player->stop(true);
        if (!self)
            co_return;
    }
    if (forceRestart && (status == PlayerStatus::playing || status == PlayerStatus::paused)) {
        // Passes false, unlike the drop above, because prepare may still replay the held audio if
        // nothing has changed.
        co_await player->stop(false);
        if (!self)
            co_return;
    } else if (!forceRestart && status == PlayerStatus::paused) {
        // A paused preview goes on only while it still matches the dubbing. If the mix settings
        // were changed during the pause, resuming would play the old sound, so the tap leads to a
        // new mix instead.
        if (!needNewMix(m_container, player->hasCachedAudio())) {
            co_await player->resume();
            co_return;
        }
        co_await player->stop(false);
        if (!self)
            co_return;
    }

    setPhase(PlaybackPhase::preparing, QString());
    // The old token is cancelled before the member is overwritten, since afterwards this object
    // could no longer reach it.
    cancelProcessingToken();
    std::shared_ptr<CancelToken> processing = CancelToken::create();
    m_processingToken = processing;
    // Makes earlier runs stale: when 7 becomes 8, a run holding 7 stops at its next check. That
    // covers an older mix request too, whose token is cancelled only once startStreamingPreview is
    // reached.
    const quint64 chain = ++m_chain;

    try {
        co_await prepare(chain, processing);
    } catch (const std::exception& e) {
        // The sign-in errors that TtsService throws end up here as well, and set the error phase
        // without a toast.
        const QString message = textOf(e);
        log.w(QStringLiteral("[PlaybackOrchestrator] togglePlay error: ") + message);
        if (self && chain == m_chain)
            self->setPhase(PlaybackPhase::error, message);
    }
    // Some paths return without settling the phase, such as a music parse that ended in an
    // ApiError. They go back to idle here, while an error or playing phase is left as it is.
    if (self && chain == m_chain && state().phase == PlaybackPhase::preparing)
        setPhase(PlaybackPhase::idle, QString());
}

// Sets the phase to error or playing when it gets that far; an early return leaves it at preparing
// for togglePlay to resolve. Exceptions from the synthesis pass through to togglePlay.
QCoro::Task<> PlaybackOrchestrator::prepare(quint64 chain, std::shared_ptr<CancelToken> processing)
{
    QPointer<PlaybackOrchestrator> self(this);
    if (isStale(chain, processing))
        co_return; // the container ended during the stop that came before
    std::shared_ptr<AudioPlayerNotifier> player = m_player;
    std::shared_ptr<DubbingNotifier> dubbing = m_container.read(dubbingProvider);

    // 1. Music chosen but not analysed yet.
    const auto* editing = editingOf(dubbing->state());
    if (editing && editing->pendingBgmUrl && !editing->pendingBgmUrl->isEmpty()) {
        // Name and address are copied before the wait, because the editing state may change while
        // the parse runs.
        const QString url = *editing->pendingBgmUrl;
        const QString name = editing->pendingBgmName.value_or(QString());
        log.d(QStringLiteral("[PlaybackOrchestrator] Parsing pending BGM: ") + url);
        std::shared_ptr<BgmService> bgm = m_container.read(bgmServiceProvider);
        std::optional<BgmResult> parsed;
        std::optional<QString> failure;
        try {
            parsed = co_await bgm->parse(name, url, processing);
        } catch (const ApiError& e) {
            if (!self || self->isStale(chain, processing))
                co_return;
            // The sign-in itself is the interceptors' business; the music stays pending.
            log.w(QStringLiteral("[PlaybackOrchestrator] BGM parse auth error: ") + api_error_type::type(e.type()));
            co_return;
        } catch (const std::exception& e) {
            // Only noted here and dealt with after the stale test, so that a superseded run does
            // not remove music chosen since.
            failure = textOf(e);
        }
        if (!self || isStale(chain, processing))
            co_return;
        // Done on success and on failure alike, so the next tap does not parse the same music
        // again. Only the ApiError path above keeps it pending.
        dubbing->clearPendingBgm();
        if (failure || !parsed) {
            if (failure)
                log.w(QStringLiteral("[PlaybackOrchestrator] BGM parse failed: ") + *failure);
            else
                log.w(QStringLiteral("[PlaybackOrchestrator] BGM parse returned null, removing BGM"));
            toast(QStringLiteral("背景音乐加载失败，将使用纯人声播放"));
            dubbing->removeBgm();
        }
    }

    // 2. A new mix, with a new synthesis when the script or speaker changed.
    if (needNewMix(m_container, player->hasCachedAudio())) {
        // The music step has to come before this decision, because it can change or remove the
        // music that the mix is compared by.
        player->resetBufferedProgress();
        if (needNewTts(m_container)) {
            log.d(QStringLiteral("[PlaybackOrchestrator] TTS params changed, synthesizing new TTS..."));
            std::shared_ptr<TtsService> tts = m_container.read(ttsServiceProvider);
            std::optional<TtsResult> result = co_await tts->synthesize(processing);
            if (!self)
                co_return;
            log.d(QStringLiteral("[PlaybackOrchestrator] synthesize returned: ")
                  + (result ? result->ttsId : QStringLiteral("null")));
            if (isStale(chain, processing))
                co_return;
            // The stale test comes first because a cancelled synthesis is not to be shown as a
            // failure. There is no toast here, since TtsService shows its own for a failed
            // request.
            if (!result) {
                log.d(QStringLiteral("[PlaybackOrchestrator] TTS failed, stopping (not calling mix-preview)"));
                setPhase(PlaybackPhase::error, QStringLiteral("TTS 合成失败"));
                co_return;
            }
            const QString ttsId = result->ttsId;
            // Saved before the mix is requested, so that if the mix fails the next tap can reuse
            // this speech.
            m_container.read(ttsSnapshotProvider)->save(ttsId);
            co_await player->stop(true);
            if (!self || isStale(chain, processing))
                co_return;
            co_await startStreamingPreview(chain, ttsId);
        } else {
            const auto snapshot = m_container.read(ttsSnapshotProvider)->state();
            // needNewTts has just returned false, which it does only with a snapshot present, so
            // in practice this guard is about an empty id.
            if (!snapshot || snapshot->ttsId.isEmpty()) {
                setPhase(PlaybackPhase::error, QStringLiteral("TTS ID 不可用"));
                toast(QStringLiteral("TTS ID 不可用"));
                co_return;
            }
            const QString ttsId = snapshot->ttsId;
            log.d(QStringLiteral("[PlaybackOrchestrator] Reusing existing TTS (ttsId: ") + ttsId
                  + QStringLiteral(")"));
            co_await startStreamingPreview(chain, ttsId);
        }
        co_return;
    }

    // 3. Nothing changed since the last mix, and the player still holds it.
    log.d(QStringLiteral("[PlaybackOrchestrator] No changes detected, replaying cached audio"));
    co_await player->replay();
    if (!self || isStale(chain, processing))
        co_return;
    if (player->state().status == PlayerStatus::error) {
        // The text is taken before the stop, which may reset the player's state. Dropping the
        // audio makes the next tap ask for a new mix instead of replaying what failed.
        const QString message = playFailed(player->state().error.value_or(QString()));
        co_await player->stop(true);
        if (!self || isStale(chain, processing))
            co_return;
        setPhase(PlaybackPhase::error, message);
        toast(message);
        co_return;
    }
    // m_playingChain is not set for a replay. It can only hold an older number, so onPlayerState
    // ignores later player errors of this run.
    setPhase(PlaybackPhase::playing, QString());
}

QCoro::Task<> PlaybackOrchestrator::startStreamingPreview(quint64 chain, QString ttsId)
{
    QPointer<PlaybackOrchestrator> self(this);
    std::shared_ptr<AudioPlayerNotifier> player = m_player;
    cancelMixToken();
    // Emptied before the wait, so no token of the earlier request is on show while the player
    // stops.
    m_mixToken.reset();
    co_await player->stop(true);
    // There is no mix token to ask yet. A cancel during the stop is still noticed, because
    // cancel() raises the chain number.
    if (!self || chain != m_chain || m_containerAlive.expired())
        co_return;
    std::shared_ptr<CancelToken> token = CancelToken::create();
    m_mixToken = token;
    co_await streamAttempt(chain, ttsId, token, kMixRetries);
}

QCoro::Task<> PlaybackOrchestrator::streamAttempt(quint64 chain, QString ttsId, std::shared_ptr<CancelToken> token,
                                                  int retriesLeft)
{
    QPointer<PlaybackOrchestrator> self(this);
    if (isStale(chain, token))
        co_return;
    std::shared_ptr<AudioPlayerNotifier> player = m_player;
    // A copy, so music and settings stay consistent within this attempt. Each retry reads the
    // state afresh and so picks up music that was parsed again.
    const DubbingState dubbingState = m_container.read(dubbingProvider)->state();
    const std::optional<BgmResult> music = bgmResultOf(dubbingState);
    std::optional<QString> bgmId;
    if (music)
        bgmId = music->bgmId;
    const auto* editing = editingOf(dubbingState);
    // Outside an editing state the mix is requested with default settings.
    const MixParams params = editing ? editing->mixParams : MixParams{};

    std::shared_ptr<DubbingApiService> api = m_container.read(dubbingApiServiceProvider);
    ApiResult<MixPreviewStreamResult> result = co_await api->mixPreviewStream(ttsId, bgmId, params, token);
    if (!self || isStale(chain, token)) {
        // A superseded answer is dropped whole, its transfer included.
        if (result.isOk() && result.value().stream)
            result.value().stream->cancel();
        co_return;
    }

    if (result.isOk()) {
        log.d(QStringLiteral("[PlaybackOrchestrator] Starting streaming playback"));
        MixPreviewStreamResult mix = result.value();
        co_await player->playStream(mix.stream, static_cast<int>(mix.durationMs));
        if (!self || isStale(chain, token))
            co_return;
        // The player never raises: a refused start shows as its error status.
        if (player->state().status == PlayerStatus::error) {
            const QString message = playFailed(player->state().error.value_or(QString()));
            co_await player->stop(true);
            if (!self || isStale(chain, token))
                co_return;
            setPhase(PlaybackPhase::error, message);
            toast(message);
            log.d(QStringLiteral("[PlaybackOrchestrator] Streaming playback error: ") + message);
            co_return;
        }
        // Saved only once the player has accepted the stream; otherwise a refused mix would count
        // as the current one.
        m_container.read(mixSnapshotProvider)->save();
        // Set before the phase, as onPlayerState needs both. From here on it takes over the
        // failures of this stream.
        m_playingChain = chain;
        setPhase(PlaybackPhase::playing, QString());
        log.d(QStringLiteral("[PlaybackOrchestrator] Mix snapshot saved"));
        co_return;
    }

    const ApiError error = result.error();
    // Both kinds of expiry draw on the same budget. Starting from 2, the request goes out at most
    // three times, with 2, 1 and 0 retries left; an expiry at 0 is reported as an ordinary error.
    if (retriesLeft > 0) {
        const int remaining = retriesLeft - 1;
        if (error.type() == ApiErrorType::ttsCacheExpired) {
            log.d(QStringLiteral("[PlaybackOrchestrator] TTS cache expired, refreshing... (remaining retries: ")
                  + QString::number(remaining) + QStringLiteral(")"));
            std::shared_ptr<TtsService> tts = m_container.read(ttsServiceProvider);
            // Runs under the mix token, so whatever cancels the mix also cancels this refresh. If
            // no speech comes back, the phase stays at preparing and the caller returns it to
            // idle.
            std::optional<TtsResult> fresh = co_await tts->synthesize(token);
            if (!self || isStale(chain, token) || !fresh)
                co_return;
            const QString freshId = fresh->ttsId;
            // Replaces the expired id, which later mixes would otherwise pick up again.
            m_container.read(ttsSnapshotProvider)->save(freshId);
            co_await streamAttempt(chain, freshId, token, remaining);
            co_return;
        }
        if (error.type() == ApiErrorType::bgmCacheExpired && music) {
            log.d(QStringLiteral("[PlaybackOrchestrator] BGM cache expired, refreshing... (remaining retries: ")
                  + QString::number(remaining) + QStringLiteral(")"));
            std::shared_ptr<BgmService> bgm = m_container.read(bgmServiceProvider);
            // The returned value is not used; the next attempt takes the music from the dubbing
            // state.
            co_await bgm->parse(music->bgmName, music->bgmUrl, token);
            if (!self || isStale(chain, token))
                co_return;
            co_await streamAttempt(chain, ttsId, token, remaining);
            co_return;
        }
    }

    const QString message = error.toString();
    setPhase(PlaybackPhase::error, message);
    toast(playFailed(message));
    log.d(QStringLiteral("[PlaybackOrchestrator] Streaming playback error: ") + message);
}

void PlaybackOrchestrator::cancel()
{
    // Raised before the tokens are cancelled, so a run woken by the cancellation already finds
    // itself stale.
    ++m_chain;
    cancelProcessingToken();
    cancelMixToken();
    setPhase(PlaybackPhase::cancelled, QString());
}

QCoro::Task<> PlaybackOrchestrator::invalidateCache()
{
    QPointer<PlaybackOrchestrator> self(this);
    std::shared_ptr<AudioPlayerNotifier> player = m_player;
    // The snapshots are left alone, so the next preparation can reuse the speech if script and
    // speaker still match.
    ++m_chain;
    cancelProcessingToken();
    cancelMixToken();
    co_await player->stop(true);
    if (self)
        setPhase(PlaybackPhase::idle, QString());
}

QCoro::Task<> PlaybackOrchestrator::onWaveformScrollEnd()
{
    QPointer<PlaybackOrchestrator> self(this);
    const auto snapshot = m_container.read(ttsSnapshotProvider)->state();
    if (state().phase == PlaybackPhase::preparing || !snapshot || snapshot->ttsId.isEmpty())
        co_return;
    log.d(QStringLiteral("[PlaybackOrchestrator] Waveform scroll ended, triggering remix..."));
    // No message is passed, so the text of an earlier failure stays in the state, unlike in
    // togglePlay.
    setPhase(PlaybackPhase::preparing);
    const quint64 chain = ++m_chain;
    const QString ttsId = snapshot->ttsId;
    std::exception_ptr failure;
    try {
        co_await startStreamingPreview(chain, ttsId);
    } catch (...) {
        // Kept until the phase has left preparing. Thrown at once, it would leave the phase there,
        // and later calls would return at the test above.
        failure = std::current_exception();
    }
    if (self && chain == m_chain && state().phase == PlaybackPhase::preparing)
        setPhase(PlaybackPhase::idle);
    if (failure)
        std::rethrow_exception(failure);
}

const Provider<PlaybackOrchestrator> playbackOrchestratorProvider{
    "playbackOrchestratorProvider", [](Container& c) { return std::make_shared<PlaybackOrchestrator>(c); },
    ProviderLifetime::autoDispose};

} // namespace vemora
