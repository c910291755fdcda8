#pragma once

#include "platform/url_audio_player.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vemora {

// What the preview player is doing, as pages show it.
struct MusicPlayerState {
    // The address or local path as the caller gave it (never the encoded form).
    std::optional<QString> url;
    std::chrono::milliseconds maxDuration{0};
    std::chrono::milliseconds curDuration{0};
    bool loop = false;
    // False from a fresh play until the player reports the source ready.
    bool isLoaded = true;
    double volume = 1.0;
    bool isPlaying = false;
    bool isPaused = false;

    bool operator==(const MusicPlayerState&) const = default;

    // Position over length, 0..1; 0 while the length is under a millisecond.
    double progress() const;
    QString toString() const;
};

size_t qHash(const MusicPlayerState& s, size_t seed = 0);

// The one preview player of the application: a single address or local file
// at a time, shared by every page that previews audio.
class MusicPlayer : public StateNotifier<MusicPlayerState> {
    Q_OBJECT
public:
    explicit MusicPlayer(std::shared_ptr<UrlAudioPlayer> player);
    ~MusicPlayer() override;

    // Resumes `url` when it is the current item and has a position; otherwise
    // starts it from the beginning. Only http(s) addresses and local paths
    // (`isLocal`) are played; anything else is refused with a warning.
    QCoro::Task<> play(QString url, bool isLocal = false, bool loop = false);
    QCoro::Task<> pause();
    // The player's stopped event updates the state, not this call.
    QCoro::Task<> stop();
    QCoro::Task<> seek(std::chrono::milliseconds position);
    void setVolume(double volume);
    void changeLoop();

private:
    void setupListeners();
    QCoro::Task<> onCompleted();
    void onError(const QString& message);
    template<typename F>
    void update(F&& change)
    {
        MusicPlayerState next = state();
        change(next);
        setState(std::move(next));
    }

    std::shared_ptr<UrlAudioPlayer> m_player;
    QList<QMetaObject::Connection> m_subscriptions;
};

// The address as the player gets it: every character outside ASCII letters,
// digits and @!#$&'()*+,-./:;=?_~ written as %XX of its UTF-8 bytes; a "%"
// that already starts a valid escape is kept.
QString encodePlayerAddress(const QString& url);
// The address without its query and fragment (for log lines).
QString addressForLog(const QString& url);

// The host's URL/file player; a stand-in that fails every play when the host
// has none. Tests override it with a fake.
extern const Provider<UrlAudioPlayer> urlAudioPlayerProvider;
extern const Provider<MusicPlayer> musicPlayerProvider;

} // namespace vemora
