#include "shared/services/music_player.h"

#include "platform/plugin_registry.h"
#include "shared/core/detached_task.h"
#include "shared/providers/global_providers.h"
#include "utils/logger.h"
#include "utils/web_url.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace vemora {

using std::chrono::milliseconds;

double MusicPlayerState::progress() const
{
    // Without a known length there is nothing to divide by, so progress stays at 0. A position
    // past the end is clamped: 1500 ms of 1000 ms gives 1.0, not 1.5.
    if (maxDuration.count() < 1)
        return 0.0;
    return std::clamp(double(curDuration.count()) / double(maxDuration.count()), 0.0, 1.0);
}

QString MusicPlayerState::toString() const
{
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("MusicPlayerState(url: %1, maxDuration: %2ms, curDuration: %3ms, loop: %4, isLoaded: %5, "
                          "volume: %6, isPlaying: %7, isPaused: %8)")
        .arg(url.value_or(QStringLiteral("null")))
        .arg(maxDuration.count())
        .arg(curDuration.count())
        .arg(flag(loop), flag(isLoaded))
        .arg(volume)
        .arg(flag(isPlaying), flag(isPaused));
}

size_t qHash(const MusicPlayerState& s, size_t seed)
{
    // The url's presence is hashed beside its text, since no url and an empty url both yield an
    // empty string here.
    return qHashMulti(seed, s.url.value_or(QString()), s.url.has_value(), qint64(s.maxDuration.count()),
                      qint64(s.curDuration.count()), s.loop, s.isLoaded, s.volume, s.isPlaying, s.isPaused);
}

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool keptAsIs(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // '%' is left out of this set on purpose: encodePlayerAddress has to look at the characters
    // after it before it can decide.
    return std::string_view("@!#$&'()*+,-./:;=?_~").find(c) != std::string_view::npos;
}

// Stands in when the host has no URL/file player: every play fails, logged.
class AbsentUrlAudioPlayer : public UrlAudioPlayer {
public:
    QCoro::Task<> play(QString, bool, double) override
    {
        // MusicPlayer::play() has already set isPlaying by the time it gets here; these two
        // signals clear it again through onError and the stateChanged handler.
        emit errorOccurred(QStringLiteral("no audio player in this build"));
        emit stateChanged(UrlPlayerState::stopped);
        co_return;
    }
    QCoro::Task<> resume() override { co_return; }
    QCoro::Task<> pause() override { co_return; }
    QCoro::Task<> stop() override
    {
        emit stateChanged(UrlPlayerState::stopped);
        co_return;
    }
    QCoro::Task<> seek(milliseconds) override
    {
        emit seekCompleted();
        co_return;
    }
    QCoro::Task<> setVolume(double) override { co_return; }
    QCoro::Task<> setReleaseMode(UrlPlayerReleaseMode) override { co_return; }
    // No length leaves maxDuration at 0, which progress() reports as 0.0.
    QCoro::Task<std::optional<milliseconds>> duration() override { co_return std::nullopt; }
};

} // namespace

// Works on UTF-8 bytes, so a character outside ASCII becomes several escapes: "é b" turns into
// "%C3%A9%20b". Encoding a second time changes nothing, because finished escapes are recognised.
QString encodePlayerAddress(const QString& url)
{
    const QByteArray bytes = url.toUtf8();
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (keptAsIs(c)) {
            // A kept '%' needs no skip ahead: its two hex digits pass keptAsIs on the next rounds.
            // A '%' without two hex digits after it falls through and is escaped, so "100%"
            // becomes "100%25".
            out += QLatin1Char(c);
        } else if (c == '%' && i + 2 < bytes.size() && isHex(bytes.at(i + 1)) && isHex(bytes.at(i + 2))) {
            // Already an escape: an encoded address stays as it was.
            out += QLatin1Char('%');
        } else {
            out += QStringLiteral("%%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return out;
}

QString addressForLog(const QString& url)
{
    qsizetype end = url.size();
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(stop);
        if (at >= 0)
            end = std::min(end, at);
    }
    return url.left(end);
}

MusicPlayer::MusicPlayer(std::shared_ptr<UrlAudioPlayer> player) : m_player(std::move(player))
{
    setupListeners();
}

MusicPlayer::~MusicPlayer()
{
    // The player is shared and may outlive this object, so its signals are cut off before the
    // members they update are destroyed.
    for (const auto& c : std::as_const(m_subscriptions))
        disconnect(c);
    m_subscriptions.clear();
}

void MusicPlayer::setupListeners()
{
    UrlAudioPlayer* p = m_player.get();
    m_subscriptions << connect(p, &UrlAudioPlayer::positionChanged, this,
                               [this](milliseconds pos) { update([&](auto& s) { s.curDuration = pos; }); });
    m_subscriptions << connect(p, &UrlAudioPlayer::durationChanged, this,
                               [this](milliseconds d) { update([&](auto& s) { s.maxDuration = d; }); });
    m_subscriptions << connect(p, &UrlAudioPlayer::stateChanged, this, [this](UrlPlayerState ps) {
        // Any state other than playing or paused clears both flags, but only stopped rewinds the
        // position. play() relies on that: a zero position means start afresh, not resume.
        update([&](auto& s) {
            s.isPlaying = ps == UrlPlayerState::playing;
            s.isPaused = ps == UrlPlayerState::paused;
            if (ps == UrlPlayerState::stopped)
                s.curDuration = milliseconds{0};
        });
    });
    m_subscriptions << connect(p, &UrlAudioPlayer::completed, this, [this] { onCompleted(); });
    m_subscriptions << connect(p, &UrlAudioPlayer::seekCompleted, this,
                               [this] { update([](auto& s) { s.isLoaded = true; }); });
    m_subscriptions << connect(p, &UrlAudioPlayer::errorOccurred, this, &MusicPlayer::onError);
}

QCoro::Task<> MusicPlayer::onCompleted()
{
    QPointer<MusicPlayer> self(this);
    // This copy keeps the player alive across the co_await even if the MusicPlayer, and its
    // m_player, are gone by then.
    auto player = m_player;
    if (state().loop) {
        co_await player->seek(milliseconds{0});
        if (self)
            detach(player->resume());
        co_return;
    }
    co_await player->stop();
    if (self)
        update([](auto& s) { s.curDuration = milliseconds{0}; });
}

void MusicPlayer::onError(const QString& message)
{
    log.w(QStringLiteral("[MusicPlayer] playback failed: ") + message);
    // isLoaded becomes true on failure too, so the state doesn't stay in loading after a play that
    // failed.
    update([](auto& s) {
        s.isPlaying = false;
        s.isPaused = false;
        s.isLoaded = true;
        s.curDuration = milliseconds{0};
    });
}

QCoro::Task<> MusicPlayer::play(QString url, bool isLocal, bool loop)
{
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    if (!isLocal && !isValidWebUrl(QUrl(url))) {
        log.w(QStringLiteral("[MusicPlayer] not an http(s) address, not played: ") + addressForLog(url));
        co_return;
    }
    QPointer<MusicPlayer> self(this);
    auto player = m_player;
    // The same url with a position other than 0 is treated as interrupted and resumed. After a
    // stop or an error the position is 0, so the url is played from the start.
    if (state().url == url && state().curDuration.count() != 0) {
        log.i(QStringLiteral("[MusicPlayer] resume: ") + addressForLog(url));
        co_await player->resume();
        co_return;
    }
    log.i(QStringLiteral("[MusicPlayer] play: %1 (isLocal=%2, loop=%3, replay=false)")
              .arg(isLocal ? url : addressForLog(url), flag(isLocal), flag(loop)));
    // Must come before the update below: the stopped signal clears isPlaying and the position, and
    // would undo the new state if it arrived after it.
    co_await stop();
    if (!self)
        co_return;
    update([&](auto& s) {
        s.url = url;
        s.maxDuration = milliseconds{0};
        s.curDuration = milliseconds{0};
        s.loop = loop;
        s.isLoaded = false;
        s.isPlaying = true;
    });
    if (loop)
        detach(player->setReleaseMode(UrlPlayerReleaseMode::loop));
    // Local paths go to the player unchanged; only web addresses are percent-encoded.
    const QString source = isLocal ? url : encodePlayerAddress(url);
    const double volume = state().volume;
    co_await player->play(source, isLocal, volume);
    // durationChanged may already have delivered the length while play was awaited; the player is
    // asked only when it is still 0.
    if (!self || state().maxDuration.count() != 0)
        co_return;
    const std::optional<milliseconds> length = co_await player->duration();
    if (self && length)
        update([&](auto& s) { s.maxDuration = *length; });
}

QCoro::Task<> MusicPlayer::pause()
{
    auto player = m_player;
    co_await player->pause();
}

QCoro::Task<> MusicPlayer::stop()
{
    auto player = m_player;
    co_await player->stop();
}

QCoro::Task<> MusicPlayer::seek(milliseconds position)
{
    QPointer<MusicPlayer> self(this);
    auto player = m_player;
    co_await player->seek(position);
    // The new position is set here at once, without waiting for the next positionChanged.
    if (self)
        update([&](auto& s) { s.curDuration = position; });
}

void MusicPlayer::setVolume(double volume)
{
    // The volume is kept in the state as well, because play() hands it to the player with each new
    // source.
    update([&](auto& s) { s.volume = volume; });
    detach(m_player->setVolume(volume));
}

void MusicPlayer::changeLoop()
{
    update([](auto& s) { s.loop = !s.loop; });
    m_player->setReleaseMode(state().loop ? UrlPlayerReleaseMode::loop : UrlPlayerReleaseMode::stop);
}

const Provider<UrlAudioPlayer> urlAudioPlayerProvider{
    "urlAudioPlayerProvider", [](Container& c) -> std::shared_ptr<UrlAudioPlayer> {
        // The returned pointer shares ownership of the registry while pointing at the player, so
        // holding it keeps the registry alive and releasing it never deletes the player by itself.
        auto registry = c.read(pluginRegistryProvider);
        if (auto* player = registry->get<UrlAudioPlayer>(plugin_keys::audioPlayer))
            return std::shared_ptr<UrlAudioPlayer>(registry, player); // lives with the registry
        log.w(QStringLiteral("[MusicPlayer] the host has no audio player; previews fail"));
        return std::make_shared<AbsentUrlAudioPlayer>();
    }};

const Provider<MusicPlayer> musicPlayerProvider{
    "musicPlayerProvider", [](Container& c) { return std::make_shared<MusicPlayer>(c.read(urlAudioPlayerProvider)); }};

} // namespace vemora
