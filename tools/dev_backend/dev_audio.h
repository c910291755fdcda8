#pragma once

// Audio of the development backend: speech through espeak-ng (a tone of the
// text's length without it), generated music, the mix of both, waveform peaks,
// and the encoders (Ogg Opus, MP3 when LAME is there).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct OpusEncoder;

namespace vemora::devbackend {

// Mono float samples at 48 kHz.
struct Pcm {
    static constexpr int rate = 48000;
    std::vector<float> samples;
    qint64 durationMs() const { return qint64(samples.size()) * 1000 / rate; }
};

// The settings of one mix (the request's "params").
struct MixSettings {
    int voiceDelayMs = 0;
    int bgmStartMs = 0;
    double voiceVolume = 1.0;
    double bgmVolume = 0.5;
    bool voiceLoopMode = false;
    int voiceGapMs = 3000;
    bool bgmVolumeDown = false;
    double voiceSpeed = 1.0;
};

// 16-bit PCM WAV (as espeak-ng writes it, sizes possibly unset) to Pcm.
Pcm pcmFromWav(const QByteArray& wav);
// A speech-like warble, as long as the text would take to say.
Pcm placeholderSpeech(const QString& text);
// A few bars of generated music: pads and a plucked melody, from a seed.
Pcm generateMusic(int seed, double seconds, int bpm, int key);
// The waveform's peaks on the scale of 16-bit samples.
QList<int> peaks(const Pcm& pcm, int perSecond);
// Speech over music; `music` may be null. Music fades in and out.
Pcm mix(const Pcm& voice, const Pcm* music, const MixSettings& settings);
// The text to speak: markup removed, entities decoded.
QString plainText(const QString& markup);

// Encodes mono 48 kHz into Ogg Opus piece by piece.
class OggOpusWriter {
public:
    OggOpusWriter();
    ~OggOpusWriter();
    OggOpusWriter(const OggOpusWriter&) = delete;
    OggOpusWriter& operator=(const OggOpusWriter&) = delete;
    bool isValid() const { return m_encoder != nullptr; }
    // The header pages.
    QByteArray start();
    // Pages of the next samples; `last` pads and ends the stream.
    QByteArray encode(const float* samples, size_t count, bool last);

private:
    struct State;
    std::unique_ptr<State> m_state;
    OpusEncoder* m_encoder = nullptr;
};

QByteArray encodeOggOpus(const Pcm& pcm);
bool mp3Available();
QByteArray encodeMp3(const Pcm& pcm);
// MP3 when LAME is there, else Ogg Opus; `extension` gets "mp3" or "ogg".
QByteArray encodeForDownload(const Pcm& pcm, QString* extension, QByteArray* contentType);

// Speaks texts with espeak-ng, one process at a time per request.
class SpeechSynth : public QObject {
    Q_OBJECT
public:
    explicit SpeechSynth(bool useEspeak, QObject* parent = nullptr);
    bool usesEspeak() const { return !m_program.isEmpty(); }
    // `voice` is an espeak-ng voice with variant ("cmn+f2"); `done` runs on
    // this thread with the speech (the placeholder when espeak-ng fails).
    void speak(const QString& text, const QString& voice, std::function<void(Pcm)> done);

private:
    QString m_program;
};

} // namespace vemora::devbackend
