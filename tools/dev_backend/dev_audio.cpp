#include "dev_audio.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <ogg/ogg.h>
#include <opus/opus.h>
#ifdef VEMORA_DEV_HAVE_LAME
#include <lame/lame.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vemora::devbackend {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The casts through quint8 stop bytes above 0x7F from being sign-extended. The bytes 44 AC 00 00
// read as 44100.
quint32 le32(const char* p)
{
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16
        | quint32(quint8(p[3])) << 24;
}

quint16 le16(const char* p) { return quint16(quint8(p[0]) | quint8(p[1]) << 8); }

// Each output position is mapped back into the input and blended from its two neighbours. With
// ratio 2, {0, 1} becomes {0, 0.5, 1, 1}; the last value repeats because the right neighbour is
// held at the final sample.
std::vector<float> resampleLinear(const std::vector<float>& in, double ratio)
{
    // ratio = output length / input length
    if (in.empty() || ratio <= 0)
        return {};
    const size_t outSize = size_t(double(in.size()) * ratio);
    std::vector<float> out(outSize);
    for (size_t i = 0; i < outSize; ++i) {
        const double at = double(i) / ratio;
        const size_t a = size_t(at);
        const size_t b = std::min(a + 1, in.size() - 1);
        const double f = at - double(a);
        out[i] = float(in[a] * (1.0 - f) + in[b] * f);
    }
    return out;
}

void appendLe16(QByteArray& b, int v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

void appendLe32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

} // namespace

// Walks the RIFF chunks, remembers the format and converts the first "data" chunk. Anything it
// cannot use, including sample sizes other than 16 bits, gives an empty Pcm, which speak() takes
// as a failed synthesis.
Pcm pcmFromWav(const QByteArray& wav)
{
    Pcm pcm;
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return pcm;
    int channels = 1;
    int rate = 22050;
    int bits = 16;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        quint32 size = le32(wav.constData() + at + 4);
        at += 8;
        if (id == "fmt " && at + 16 <= wav.size()) {
            // At least one channel is assumed, because the count is a divisor below.
            channels = std::max(1, int(le16(wav.constData() + at + 2)));
            rate = int(le32(wav.constData() + at + 4));
            bits = le16(wav.constData() + at + 14);
        } else if (id == "data") {
            // espeak-ng writing to a pipe leaves the size unset.
            if (size > quint32(wav.size() - at))
                size = quint32(wav.size() - at);
            if (bits != 16 || rate <= 0)
                return pcm;
            // Integer division drops an incomplete last frame: 10 bytes of stereo give 2 frames.
            const qsizetype frames = qsizetype(size) / (2 * channels);
            std::vector<float> mono(size_t(frames), 0.0f);
            const char* data = wav.constData() + at;
            for (qsizetype i = 0; i < frames; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += float(qint16(le16(data + 2 * (i * channels + c)))) / 32768.0f;
                // Averaging the channels, rather than summing them, keeps the mono signal within
                // full scale.
                mono[size_t(i)] = sum / float(channels);
            }
            pcm.samples = resampleLinear(mono, double(Pcm::rate) / rate);
            return pcm;
        }
        // RIFF chunks are padded to an even length, so a chunk of 5 bytes advances the position by
        // 6.
        at += qsizetype(size) + (size & 1);
    }
    return pcm;
}

// Stands in for real speech with a pulsing tone whose length follows the text. Four Chinese
// characters give 0.3 + 4 × 0.25 = 1.3 seconds; empty text still gives one second because of the
// clamp.
Pcm placeholderSpeech(const QString& text)
{
    // About four syllables a second for Chinese, quicker for Latin letters.
    double seconds = 0.3;
    for (const QChar c : text) {
        if (c.isSpace())
            seconds += 0.03;
        else if (c.unicode() >= 0x2E80)
            seconds += 0.25;
        else if (c.isLetterOrNumber())
            seconds += 0.07;
        else
            seconds += 0.15;
    }
    seconds = std::clamp(seconds, 1.0, 600.0);
    Pcm pcm;
    pcm.samples.resize(size_t(seconds * Pcm::rate));
    double phase = 0;
    for (size_t i = 0; i < pcm.samples.size(); ++i) {
        const double t = double(i) / Pcm::rate;
        const double syllable = 0.5 - 0.5 * std::cos(2 * kPi * 4 * t); // four a second
        const double freq = 180 + 40 * std::sin(2 * kPi * 0.7 * t);
        // The phase is accumulated because the pitch swings between 140 and 220 Hz; computing the
        // sine from the time and current frequency directly would distort the glide.
        phase += 2 * kPi * freq / Pcm::rate;
        pcm.samples[i] = float(0.35 * syllable * (std::sin(phase) + 0.3 * std::sin(2 * phase)));
    }
    return pcm;
}

// The same arguments give the same music, since the seeded generator is the only source of chance.
// Chords and melody together peak at no more than 0.24 + 0.18 = 0.42, which leaves headroom for a
// voice.
Pcm generateMusic(int seed, double seconds, int bpm, int key)
{
    static const int kProgression[4][3] = {{0, 4, 7}, {9, 12, 16}, {5, 9, 12}, {7, 11, 14}}; // I vi IV V
    static const int kScale[7] = {0, 2, 4, 5, 7, 9, 11};
    Pcm pcm;
    seconds = std::clamp(seconds, 1.0, 600.0);
    bpm = std::clamp(bpm, 40, 200);
    pcm.samples.assign(size_t(seconds * Pcm::rate), 0.0f);
    // At 120 bpm a beat lasts 0.5 s and a bar 2 s, so the four chords repeat every 8 s.
    const double beat = 60.0 / bpm;
    const double bar = 4 * beat;
    const double root = 220.0 * std::pow(2.0, (key % 12) / 12.0);
    QRandomGenerator random{quint32(seed)};
    // Pads: one chord a bar.
    for (size_t i = 0; i < pcm.samples.size(); ++i) {
        const double t = double(i) / Pcm::rate;
        const int chord = int(t / bar) % 4;
        const double inBar = std::fmod(t, bar);
        // Each chord fades in over 0.3 s and out over 0.2 s, so the change of notes at the bar
        // line makes no click.
        const double envelope = std::min(1.0, inBar / 0.3) * std::min(1.0, (bar - inBar) / 0.2);
        double v = 0;
        for (int note : kProgression[chord])
            v += std::sin(2 * kPi * root * std::pow(2.0, note / 12.0) * t);
        pcm.samples[i] = float(0.08 * envelope * v);
    }
    // A plucked melody on the beats.
    const int beats = int(seconds / beat);
    for (int b = 0; b < beats; ++b) {
        // About one beat in four stays silent. Adding or removing a random draw here changes every
        // later note for a given seed.
        if (random.bounded(4) == 0)
            continue;
        const double freq = root * 2 * std::pow(2.0, kScale[random.bounded(7)] / 12.0);
        const size_t start = size_t(b * beat * Pcm::rate);
        // A note lasts at most one beat, so plucks do not overlap, and the last one is cut at the
        // end of the buffer.
        const size_t length = std::min(size_t(beat * Pcm::rate), pcm.samples.size() - start);
        for (size_t i = 0; i < length; ++i) {
            const double t = double(i) / Pcm::rate;
            pcm.samples[start + i] += float(0.18 * std::exp(-6 * t) * std::sin(2 * kPi * freq * t));
        }
    }
    return pcm;
}

QList<int> peaks(const Pcm& pcm, int perSecond)
{
    QList<int> out;
    if (perSecond <= 0)
        return out;
    const size_t window = size_t(Pcm::rate / perSecond);
    for (size_t at = 0; at < pcm.samples.size(); at += window) {
        float peak = 0;
        const size_t end = std::min(at + window, pcm.samples.size());
        for (size_t i = at; i < end; ++i)
            peak = std::max(peak, std::abs(pcm.samples[i]));
        // Peaks are scaled to 0–32767, so 0.5 gives 16383; louder input is capped at full scale.
        out.append(int(std::min(1.0f, peak) * 32767));
    }
    return out;
}

// Lays the voice down first, noting where it sounds, then adds the music with its fades and
// ducking. Without usable music the result is just the delay followed by the voice.
Pcm mix(const Pcm& voice, const Pcm* music, const MixSettings& s)
{
    const double speed = std::clamp(s.voiceSpeed, 0.25, 4.0);
    // Speed 2 halves the number of samples. As this is plain resampling, the pitch rises with the
    // speed.
    const std::vector<float> spoken = resampleLinear(voice.samples, 1.0 / speed);
    const size_t delay = size_t(std::max(0, s.voiceDelayMs)) * Pcm::rate / 1000;
    const size_t gap = size_t(std::max(0, s.voiceGapMs)) * Pcm::rate / 1000;
    // Limiting the start to the track's length keeps the subtraction below from wrapping. A start
    // past the end leaves no music, and the music pass is then skipped, which also avoids a modulo
    // by zero.
    const size_t musicStart = music ? std::min(music->samples.size(), size_t(std::max(0, s.bgmStartMs)) * Pcm::rate / 1000) : 0;
    const size_t musicLeft = music ? music->samples.size() - musicStart : 0;

    size_t total = delay + spoken.size();
    if (music && musicLeft > 0)
        total = s.voiceLoopMode ? std::max(musicLeft, total) : total + Pcm::rate; // a second of music after the voice
    Pcm out;
    out.samples.assign(total, 0.0f);

    // Where the voice sounds, for the ducking.
    std::vector<bool> speaking(total, false);
    // The empty check matters: with no voice and no gap, a looping start would never advance. In
    // the looping example, a 3 s gap puts the voice at 1 s and 8 s, and the second pass is cut at
    // 10 s.
    for (size_t start = delay; start < total && !spoken.empty();) {
        for (size_t i = 0; i < spoken.size() && start + i < total; ++i) {
            out.samples[start + i] += float(spoken[i] * s.voiceVolume);
            // Gaps between repeats stay unmarked, so the music swells back up there.
            speaking[start + i] = true;
        }
        if (!s.voiceLoopMode)
            break;
        start += spoken.size() + gap;
    }
    if (music && musicLeft > 0) {
        const size_t fadeIn = Pcm::rate / 2;
        // Limited to the whole mix, so a short result fades out across its full length.
        const size_t fadeOut = std::min(total, size_t(2 * Pcm::rate));
        double duck = 1.0;
        for (size_t i = 0; i < total; ++i) {
            // The music repeats when the mix is longer.
            const float m = music->samples[musicStart + i % musicLeft];
            double gain = s.bgmVolume;
            if (i < fadeIn)
                gain *= double(i) / fadeIn;
            if (i + fadeOut > total)
                gain *= double(total - i) / fadeOut;
            // Ducking glides over 100 ms.
            const double target = s.bgmVolumeDown && speaking[i] ? 0.35 : 1.0;
            // Each sample covers a small fraction of the remaining distance, so the gain eases
            // towards its target and does not jump when the voice starts or stops.
            duck += (target - duck) / (0.1 * Pcm::rate);
            out.samples[i] += float(m * gain * duck);
        }
    }
    // The sum can exceed full scale, for instance when a volume is above 1; the excess is clipped.
    for (float& v : out.samples)
        v = std::clamp(v, -1.0f, 1.0f);
    return out;
}

QString plainText(const QString& markup)
{
    static const QRegularExpression breaks(QStringLiteral("<break[^>]*>"));
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString text = markup;
    // Breaks go first, because the general tag pattern would delete them and lose the pause that
    // the comma keeps.
    text.replace(breaks, QStringLiteral("，"));
    text.replace(tags, QString());
    // Entities are decoded after the tags are gone, so an escaped "&lt;b&gt;" survives as text.
    // The ampersand comes last: "&amp;lt;" must end as "&lt;", not "<".
    text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&apos;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.trimmed();
}

// ---------------------------------------------------------------------------

struct OggOpusWriter::State {
    ogg_stream_state stream{};
    // A fallback, replaced by the encoder's own look-ahead when it can be queried.
    int preSkip = 312;
    qint64 packetNo = 0;
    // Samples encoded so far, padding included.
    qint64 granule = 0;
    // Input left over between calls, normally less than one frame, which the next encode() takes
    // up first.
    std::vector<float> pending;
    bool ended = false;
};

OggOpusWriter::OggOpusWriter() : m_state(std::make_unique<State>())
{
    int error = 0;
    m_encoder = opus_encoder_create(Pcm::rate, 1, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK) {
        // A null encoder marks the writer as unusable, and encode() then returns nothing.
        m_encoder = nullptr;
        return;
    }
    opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(48000));
    opus_int32 lookahead = 0;
    if (opus_encoder_ctl(m_encoder, OPUS_GET_LOOKAHEAD(&lookahead)) == OPUS_OK)
        m_state->preSkip = lookahead;
    ogg_stream_init(&m_state->stream, int(QRandomGenerator::global()->bounded(1, 0x7fffffff)));
}

OggOpusWriter::~OggOpusWriter()
{
    ogg_stream_clear(&m_state->stream);
    if (m_encoder)
        opus_encoder_destroy(m_encoder);
}

namespace {
// Without flush only pages that libogg considers full come out; with it, whatever is buffered is
// forced out. The bytes are copied at once because the page points into the stream's own memory.
QByteArray drain(ogg_stream_state* stream, bool flush)
{
    QByteArray out;
    ogg_page page;
    while (flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) {
        out.append(reinterpret_cast<const char*>(page.header), page.header_len);
        out.append(reinterpret_cast<const char*>(page.body), page.body_len);
    }
    return out;
}
} // namespace

// Call once, before encode(): the two header packets must open the stream and take the first
// packet numbers.
QByteArray OggOpusWriter::start()
{
    QByteArray head("OpusHead");
    head.append(char(1));
    head.append(char(1));
    appendLe16(head, m_state->preSkip);
    appendLe32(head, Pcm::rate);
    appendLe16(head, 0);
    head.append(char(0));
    QByteArray tags("OpusTags");
    const QByteArray vendor("vemora-dev-backend");
    appendLe32(tags, quint32(vendor.size()));
    tags.append(vendor);
    appendLe32(tags, 0);

    QByteArray out;
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(head.data());
    packet.bytes = head.size();
    packet.b_o_s = 1;
    packet.packetno = m_state->packetNo++;
    ogg_stream_packetin(&m_state->stream, &packet);
    // Flushing after each header gives it a page of its own, so audio starts on a fresh page as
    // Ogg Opus requires.
    out += drain(&m_state->stream, true);
    packet = {};
    packet.packet = reinterpret_cast<unsigned char*>(tags.data());
    packet.bytes = tags.size();
    packet.packetno = m_state->packetNo++;
    ogg_stream_packetin(&m_state->stream, &packet);
    out += drain(&m_state->stream, true);
    return out;
}

// Queues the samples and encodes every whole frame available. The call with last set pads the rest
// and closes the stream, after which further calls return nothing.
QByteArray OggOpusWriter::encode(const float* samples, size_t count, bool last)
{
    if (!m_encoder || m_state->ended)
        return {};
    constexpr int kFrame = 960; // 20 ms
    auto& pending = m_state->pending;
    pending.insert(pending.end(), samples, samples + count);
    // Taken before padding, so it counts real samples only. With 1000 samples in a single final
    // call and a pre-skip of 312, two frames (1920 samples) are encoded, but the final granule is
    // 1312, telling the decoder to drop the 608 of padding.
    qint64 realEnd = m_state->granule + qint64(pending.size());
    if (last) {
        // Pads to whole frames, including the encoder's look-ahead.
        const size_t total = pending.size() + size_t(m_state->preSkip);
        pending.resize((total + kFrame - 1) / kFrame * kFrame, 0.0f);
    }
    QByteArray out;
    unsigned char buffer[4000];
    size_t at = 0;
    while (pending.size() - at >= size_t(kFrame)) {
        const int bytes = opus_encode_float(m_encoder, pending.data() + at, kFrame, buffer, sizeof buffer);
        at += kFrame;
        if (bytes < 0)
            break;
        m_state->granule += kFrame;
        const bool endOfStream = last && pending.size() - at < size_t(kFrame);
        ogg_packet packet{};
        packet.packet = buffer;
        packet.bytes = bytes;
        packet.e_o_s = endOfStream ? 1 : 0;
        // The granule counts output samples, the pre-skip included.
        packet.granulepos = endOfStream ? realEnd + m_state->preSkip : m_state->granule;
        packet.packetno = m_state->packetNo++;
        ogg_stream_packetin(&m_state->stream, &packet);
        out += drain(&m_state->stream, false);
    }
    pending.erase(pending.begin(), pending.begin() + qsizetype(at));
    // Each call ends with a flush, so a streaming caller gets everything encoded so far instead of
    // waiting for a full page.
    out += drain(&m_state->stream, true);
    if (last)
        m_state->ended = true;
    return out;
}

QByteArray encodeOggOpus(const Pcm& pcm)
{
    OggOpusWriter writer;
    QByteArray out = writer.start();
    out += writer.encode(pcm.samples.data(), pcm.samples.size(), true);
    return out;
}

bool mp3Available()
{
#ifdef VEMORA_DEV_HAVE_LAME
    return true;
#else
    return false;
#endif
}

QByteArray encodeMp3(const Pcm& pcm)
{
#ifdef VEMORA_DEV_HAVE_LAME
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, Pcm::rate);
    lame_set_out_samplerate(lame, Pcm::rate);
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_set_brate(lame, 64);
    lame_set_write_id3tag_automatic(lame, 0);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return {};
    }
    QByteArray out;
    constexpr int kChunk = 4800;
    // LAME's worst-case size for a chunk, 1.25 × 4800 + 7200 = 13200 bytes, which also serves the
    // final flush.
    std::vector<unsigned char> buffer(size_t(1.25 * kChunk + 7200));
    for (size_t at = 0; at < pcm.samples.size(); at += kChunk) {
        const int n = int(std::min<size_t>(kChunk, pcm.samples.size() - at));
        const int bytes = lame_encode_buffer_ieee_float(lame, pcm.samples.data() + at, pcm.samples.data() + at, n,
                                                        buffer.data(), int(buffer.size()));
        if (bytes > 0)
            out.append(reinterpret_cast<const char*>(buffer.data()), bytes);
    }
    // The encoder holds back some audio between calls; without this step the end would be missing.
    const int bytes = lame_encode_flush(lame, buffer.data(), int(buffer.size()));
    if (bytes > 0)
        out.append(reinterpret_cast<const char*>(buffer.data()), bytes);
    lame_close(lame);
    return out;
#else
    Q_UNUSED(pcm);
    return {};
#endif
}

// The format depends on whether LAME was built in. Both output pointers are written
// unconditionally, so neither may be null.
QByteArray encodeForDownload(const Pcm& pcm, QString* extension, QByteArray* contentType)
{
    if (mp3Available()) {
        *extension = QStringLiteral("mp3");
        *contentType = "audio/mpeg";
        return encodeMp3(pcm);
    }
    *extension = QStringLiteral("ogg");
    *contentType = "audio/ogg";
    return encodeOggOpus(pcm);
}

// ---------------------------------------------------------------------------

SpeechSynth::SpeechSynth(bool useEspeak, QObject* parent) : QObject(parent)
{
    // The path is empty both when espeak-ng is switched off and when it is not found, so speak()
    // needs a single test for either case.
    if (useEspeak)
        m_program = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
}

void SpeechSynth::speak(const QString& text, const QString& voice, std::function<void(Pcm)> done)
{
    const QString plain = plainText(text);
    // This deferred answer means callers see the callback after speak() has returned, whichever
    // branch applies to their text.
    if (m_program.isEmpty() || plain.isEmpty()) {
        // Answered on the next turn of the event loop, like the process would.
        QTimer::singleShot(0, this, [plain, done] { done(placeholderSpeech(plain)); });
        return;
    }
    static const QRegularExpression voiceName(QStringLiteral("^[A-Za-z0-9_+-]{1,40}$"));
    auto* process = new QProcess(this);
    // The text goes through standard input, never the command line.
    QStringList arguments{QStringLiteral("--stdin"), QStringLiteral("--stdout"), QStringLiteral("-b"),
                          QStringLiteral("1")};
    // A voice name that does not fit the pattern is left out, and espeak-ng uses its default
    // voice.
    if (voiceName.match(voice).hasMatch())
        arguments << QStringLiteral("-v") << voice;
    connect(process, &QProcess::finished, this, [process, plain, done](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        Pcm pcm;
        if (status == QProcess::NormalExit && code == 0)
            pcm = pcmFromWav(process->readAllStandardOutput());
        // A tenth of a second or less counts as a failure and is replaced by the placeholder, as
        // are a crash and a non-zero exit code.
        done(pcm.samples.size() > size_t(Pcm::rate / 10) ? std::move(pcm) : placeholderSpeech(plain));
    });
    connect(process, &QProcess::errorOccurred, this, [process, plain, done](QProcess::ProcessError error) {
        // A crash is also reported through finished(), so reacting to it here would call done
        // twice. Only a failed start has no finished() to follow.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        done(placeholderSpeech(plain));
    });
    process->start(m_program, arguments);
    process->write(plain.toUtf8() + '\n');
    // Closing the input tells espeak-ng that the text is complete; with --stdin it would otherwise
    // keep waiting for more.
    process->closeWriteChannel();
}

} // namespace vemora::devbackend
