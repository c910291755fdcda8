// DevApi: synthesis, music analysis, the mix preview and export.
#include "dev_api_support.h"

#include "dev_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>

namespace vemora::devbackend {

using namespace vemora::test;

// --- synthesis, music analysis, mix preview, export -----------------------------------

std::shared_ptr<const Pcm> DevApi::musicFor(const QString& url)
{
    // The cache key is the path alone, so addresses that differ only in host or query share one
    // entry. The seed further down hashes the whole address, so the first address to arrive for a
    // path decides the samples the others get.
    const QString path = QUrl(url).path();
    // A hit leaves the serial as it was, so tracks are dropped by the age of their making and not
    // by their last use.
    if (const auto it = m_musicPcm.constFind(path); it != m_musicPcm.cend())
        return it->pcm;
    static const QRegularExpression ours(QStringLiteral("^/files/music-([A-Za-z0-9_-]+)\\.mp3$"));
    const auto match = ours.match(path);
    // The track stays empty for an address that is not ours or names no catalogue entry, and the
    // defaults of the generator call then apply.
    QJsonObject track;
    if (match.hasMatch()) {
        for (const QJsonValue& m : m_catalog.value(QStringLiteral("music")).toArray()) {
            if (m.toObject().value(QStringLiteral("id")).toString() == match.captured(1))
                track = m.toObject();
        }
    }
    // Music from elsewhere: a plausible track made from the address.
    const int seed = int(qHash(url) & 0x7fffffff);
    // Masking the hash clears the sign bit, so that seed % 12 lies in 0 to 11: seed 25 gives key
    // 1. A negative seed could give a negative key. A track without the fields gets 30 seconds at
    // 100 bpm.
    auto pcm = std::make_shared<const Pcm>(generateMusic(seed, track.value(QStringLiteral("seconds")).toDouble(30),
                                                         track.value(QStringLiteral("bpm")).toInt(100),
                                                         track.value(QStringLiteral("key")).toInt(seed % 12)));
    // The trim can drop even this new entry when it is larger than the whole budget. The caller
    // still gets the samples, because the local shared pointer holds them.
    m_musicPcm.insert(path, CachedMusic{pcm, ++m_cacheSerial});
    trimAudioCaches();
    return pcm;
}

namespace {

// The product counts the samples alone; with four-byte floats, 24000 samples come to 96000 bytes.
qint64 bytesOf(const Pcm& pcm) { return qint64(pcm.samples.size() * sizeof(float)); }

// Characters as a person counts them (a character made of several code points is one).
qsizetype characterCount(const QString& text)
{
    // A text of at most one UTF-16 unit cannot hold more characters than units, so its size is the
    // answer without a boundary walk.
    if (text.size() <= 1)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0 and yields the end of each character, then -1 after the
    // last. For "ab" it returns 1, 2 and -1, so the count is 2.
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// The key of the oldest entry of `cache` (its values point to entries with a `serial`).
template<typename Cache>
auto oldestOf(const Cache& cache)
{
    // The cache must not be empty, since the end iterator has no key to read; the callers check
    // the size first. Serials rise with each insertion, so the smallest belongs to the oldest
    // entry.
    return std::min_element(cache.cbegin(), cache.cend(),
                            [](const auto& a, const auto& b) { return a->serial < b->serial; })
        .key();
}

} // namespace

// Runs after each insertion into one of the three caches. Expired entries go first, so that live
// ones are not pushed out to make room for them; then the speech limits are applied, and last the
// music limits. Dropping an entry releases only the cache's reference, so a request that holds the
// shared pointer keeps its audio.
void DevApi::trimAudioCaches()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_tts.removeIf([&](const auto& entry) { return entry.value()->expiresAt <= now; });
    m_bgm.removeIf([&](const auto& entry) { return entry.value()->expiresAt <= now; });

    qint64 speech = 0;
    for (const auto& entry : std::as_const(m_tts))
        speech += bytesOf(*entry->pcm);
    // The newest synthesis stays even if it alone exceeds the budget, so the id about to be sent
    // out can still be found. With a budget of 100 and sizes 60, 50 and 40 from oldest to newest,
    // the sum 150 falls to 90 after one removal and the loop ends.
    while (m_tts.size() > 1 && (m_tts.size() > kCacheEntries || speech > m_options.synthesisCacheBytes)) {
        const QString oldest = oldestOf(m_tts);
        // The size is subtracted before the removal, while the entry can still be looked up.
        speech -= bytesOf(*m_tts.value(oldest)->pcm);
        m_tts.remove(oldest);
    }

    // Analyses share the generated tracks: each track counts once.
    const auto musicBytes = [this] {
        QSet<const Pcm*> counted;
        qint64 bytes = 0;
        for (const CachedMusic& music : std::as_const(m_musicPcm)) {
            if (!counted.contains(music.pcm.get()))
                bytes += bytesOf(*music.pcm);
            counted.insert(music.pcm.get());
        }
        for (const auto& entry : std::as_const(m_bgm)) {
            if (!counted.contains(entry->pcm.get()))
                bytes += bytesOf(*entry->pcm);
            counted.insert(entry->pcm.get());
        }
        return bytes;
    };
    const auto dropOldestTrack = [this] {
        // Needs at least one track, as the iterator is read at once; both callers make sure of
        // that.
        auto oldest = m_musicPcm.cbegin();
        for (auto it = m_musicPcm.cbegin(); it != m_musicPcm.cend(); ++it) {
            if (it->serial < oldest->serial)
                oldest = it;
        }
        m_musicPcm.erase(oldest);
    };
    while (m_bgm.size() > kCacheEntries)
        m_bgm.remove(oldestOf(m_bgm));
    while (m_musicPcm.size() > kCacheEntries)
        dropOldestTrack();
    // Generated tracks are made again when asked for: they go before any analysis.
    while (musicBytes() > m_options.musicCacheBytes) {
        // An analysis may hold the same samples, and then dropping the track does not lower the
        // total. The sum is therefore worked out anew on each turn. Once no tracks are left,
        // analyses go from the oldest on, but the last one stays even over budget, and the break
        // ends the loop.
        if (!m_musicPcm.isEmpty())
            dropOldestTrack();
        else if (m_bgm.size() > 1)
            m_bgm.remove(oldestOf(m_bgm));
        else
            break;
    }
}

// The first two routes fill the caches and hand out ids; preview and export take those ids and mix
// from the cached samples. A client must therefore have a synthesis before it can ask for either,
// while music is optional.
void DevApi::installDubbingRoutes()
{
    onAuthorizedJson(
        "POST", QStringLiteral("/api/v1/dubbing/tts"),
        [this](const Ex& ex, const QString& phone, const QJsonObject& body) {
            const QString text = body.value(QStringLiteral("text")).toString();
            const qint64 speakerId = body.value(QStringLiteral("speaker_id")).toInteger();
            // Only the checks use the plain form. The text as sent goes to the synthesizer and
            // into the entry, from which an export later copies it.
            const QString spoken = plainText(text);
            if (spoken.isEmpty()) {
                ex->respond(badRequest(QStringLiteral("文本不能为空")));
                return;
            }
            // A text never has more characters than UTF-16 units, so the costly count runs only
            // when the unit count is over the limit. An emoji of two units counts as one character
            // and can bring a text back within it.
            if (spoken.size() > kMaxSynthesisChars && characterCount(spoken) > kMaxSynthesisChars) {
                ex->respond(badRequest(QStringLiteral("文本过长，最多 %1 字").arg(kMaxSynthesisChars)));
                return;
            }
            auto stream = new ProgressStream(ex, m_options.eventIntervalMs,
                                             {QStringLiteral("排队中"), QStringLiteral("正在合成语音"),
                                              QStringLiteral("正在合成语音"), QStringLiteral("正在处理音频")});
            // The speech may arrive after the stream object is gone; the QPointer is then null,
            // where a raw pointer would dangle.
            QPointer<ProgressStream> guard(stream);
            const int sampleRate = body.value(QStringLiteral("sample_rate")).toInt(24000);
            // The callback holds its own copies of the request's values, since it may run after
            // this handler has returned.
            m_synth->speak(
                text, voiceOf(speakerId), [this, guard, owner = phone, text, speakerId, sampleRate](Pcm pcm) {
                    auto entry = std::make_shared<TtsEntry>();
                    entry->pcm = std::make_shared<const Pcm>(std::move(pcm));
                    entry->owner = owner;
                    entry->text = text;
                    entry->speakerId = speakerId;
                    entry->sampleRate = sampleRate;
                    // The lifetime starts when the speech is ready, not when it was asked for.
                    entry->expiresAt = QDateTime::currentDateTimeUtc().addSecs(kCacheHours * 3600);
                    entry->serial = ++m_cacheSerial;
                    // Speech and music ids draw on the same counter, so tts-7 can be followed by
                    // bgm-8.
                    const QString id = QStringLiteral("tts-%1").arg(m_nextStreamId++);
                    m_tts.insert(id, entry);
                    trimAudioCaches();
                    // The entry is already cached at this point; a vanished listener only skips
                    // the answer.
                    if (!guard)
                        return;
                    QJsonObject done{{QStringLiteral("tts_id"), id},
                                     {QStringLiteral("peaks"), toJsonArray(peaks(*entry->pcm, kPeaksPerSecond))},
                                     {QStringLiteral("peaks_per_second"), kPeaksPerSecond},
                                     {QStringLiteral("duration_ms"), entry->pcm->durationMs()},
                                     {QStringLiteral("expires_at"), entry->expiresAt.toString(Qt::ISODate)}};
                    guard->complete(done);
                });
        });

    onAuthorizedJson("POST", QStringLiteral("/api/v1/dubbing/bgm"),
                     [this](const Ex& ex, const QString& phone, const QJsonObject& body) {
                         const QString url = body.value(QStringLiteral("bgm_url")).toString();
                         const QUrl parsed(url);
                         if (url.isEmpty() || !parsed.isValid()) {
                             ex->respond(badRequest(QStringLiteral("音乐地址无效")));
                             return;
                         }
                         auto entry = std::make_shared<BgmEntry>();
                         // The address only has to parse, because musicFor generates a track and
                         // downloads nothing. The entry shares the samples with the track cache,
                         // and its own reference keeps them when the track is dropped there.
                         entry->pcm = musicFor(url);
                         entry->owner = phone;
                         entry->url = url;
                         entry->name = body.value(QStringLiteral("bgm_name")).toString();
                         entry->expiresAt = QDateTime::currentDateTimeUtc().addSecs(kCacheHours * 3600);
                         entry->serial = ++m_cacheSerial;
                         const QString id = QStringLiteral("bgm-%1").arg(m_nextStreamId++);
                         m_bgm.insert(id, entry);
                         trimAudioCaches();
                         auto stream = new ProgressStream(
                             ex, m_options.eventIntervalMs,
                             {QStringLiteral("正在下载音乐"), QStringLiteral("正在解析音乐")});
                         // The analysis is finished before the stream is opened, so the result is
                         // handed over at once.
                         stream->complete({{QStringLiteral("bgm_id"), id},
                                           {QStringLiteral("peaks"), toJsonArray(peaks(*entry->pcm, kPeaksPerSecond))},
                                           {QStringLiteral("peaks_per_second"), kPeaksPerSecond},
                                           {QStringLiteral("duration_ms"), entry->pcm->durationMs()},
                                           {QStringLiteral("expires_at"), entry->expiresAt.toString(Qt::ISODate)}});
                     });

    // Finds the synthesis and music of a mix request, or answers the error.
    auto sources = [this](const Ex& ex, const QString& owner, const QJsonObject& body, std::shared_ptr<TtsEntry>* tts,
                          std::shared_ptr<BgmEntry>* bgm) {
        const auto now = QDateTime::currentDateTimeUtc();
        *tts = m_tts.value(body.value(QStringLiteral("tts_id")).toString());
        // An unknown id, another user's id and an expired one get the same answer. The expiry is
        // tested here because old entries leave the map only when the caches are trimmed.
        if (!*tts || (*tts)->owner != owner || (*tts)->expiresAt <= now) {
            ex->respond(FakeResponse::error(404, QStringLiteral("tts_cache_expired"), QStringLiteral("TTS 缓存已过期")));
            return false;
        }
        // A missing, null, non-text or empty id means a mix without music: the pointer stays null
        // and the request goes on.
        const QJsonValue bgmId = body.value(QStringLiteral("bgm_id"));
        if (bgmId.isString() && !bgmId.toString().isEmpty()) {
            *bgm = m_bgm.value(bgmId.toString());
            if (!*bgm || (*bgm)->owner != owner || (*bgm)->expiresAt <= now) {
                ex->respond(FakeResponse::error(404, QStringLiteral("bgm_cache_expired"), QStringLiteral("BGM 缓存已过期")));
                return false;
            }
        }
        return true;
    };

    // The lookup lambda is captured by value, as the local one is gone by the time a request
    // arrives.
    onAuthorizedJson(
        "POST", QStringLiteral("/api/v1/dubbing/mix-preview"),
        [this, sources](const Ex& ex, const QString& phone, const QJsonObject& body) {
            std::shared_ptr<TtsEntry> tts;
            std::shared_ptr<BgmEntry> bgm;
            if (!sources(ex, phone, body, &tts, &bgm))
                return;
            // The whole mix is made up front and owned by the timer's callback. Later steps do not
            // touch the caches, so an entry that expires or is dropped meanwhile does not cut the
            // preview short.
            auto mixed = std::make_shared<Pcm>(mix(*tts->pcm, bgm ? bgm->pcm.get() : nullptr,
                                                   mixSettingsOf(body.value(QStringLiteral("params")).toObject())));
            auto writer = std::make_shared<OggOpusWriter>();
            // A chunked body does not announce its length, so the duration travels in a header.
            ex->startChunked(
                200, {{"Content-Type", "audio/ogg"}, {"X-Duration-Ms", QByteArray::number(mixed->durationMs())}});
            // The Ogg Opus headers must come before any audio, and the same writer carries the
            // stream's state through the later steps.
            ex->sendChunk(writer->start());
            // Half a second of audio is encoded and sent at each step.
            auto* timer = new QTimer;
            auto at = std::make_shared<size_t>(0);
            // The callback's copies keep the exchange, the writer, the samples and the position
            // alive between steps. The timer has no parent, so both ways out delete it, which also
            // releases them.
            QObject::connect(timer, &QTimer::timeout, timer, [ex, timer, writer, mixed, at] {
                if (!ex->isOpen()) {
                    timer->deleteLater();
                    return;
                }
                const size_t step = Pcm::rate / 2;
                // For 1.25 seconds of audio the steps are 0.5, 0.5 and 0.25 seconds, and the third
                // is the last. An empty mix gives n = 0 and is last at the first step, so the
                // stream is still closed properly.
                const size_t n = std::min(step, mixed->samples.size() - *at);
                const bool last = *at + n >= mixed->samples.size();
                ex->sendChunk(writer->encode(mixed->samples.data() + *at, n, last));
                *at += n;
                if (last) {
                    ex->finish();
                    timer->stop();
                    timer->deleteLater();
                }
            });
            // An interval of 300 ms gives a step every 60 ms. Below 5 ms the division gives 0, and
            // a timer of 0 would fire whenever the event loop is idle.
            timer->start(qMax(1, m_options.eventIntervalMs / 5));
        });

    onAuthorizedJson(
        "POST", QStringLiteral("/api/v1/dubbing/export"),
        [this, sources](const Ex& ex, const QString& phone, const QJsonObject& body) {
            std::shared_ptr<TtsEntry> tts;
            std::shared_ptr<BgmEntry> bgm;
            if (!sources(ex, phone, body, &tts, &bgm))
                return;
            const QJsonObject params = body.value(QStringLiteral("params")).toObject();
            // Export mixes afresh from the cached sources and does not depend on an earlier
            // preview.
            const Pcm mixed = mix(*tts->pcm, bgm ? bgm->pcm.get() : nullptr, mixSettingsOf(params));
            QString extension;
            QByteArray contentType;
            const QByteArray audio = encodeForDownload(mixed, &extension, &contentType);

            // This is a reference into the store, so the changes to the list below are what save
            // writes.
            DevUser& user = m_store->user(phone);
            const QString draftId = body.value(QStringLiteral("draft_id")).toString();
            const QString sourceId = body.value(QStringLiteral("source_work_id")).toString();
            // A draft becomes the work; a re-exported work is replaced.
            qsizetype replaced = -1;
            // Absent ids arrive as empty strings and are left out of the comparison. The first
            // match in list order wins.
            for (qsizetype i = 0; i < user.works.size() && replaced < 0; ++i) {
                const DevWork& w = user.works.at(i);
                if ((!draftId.isEmpty() && w.id == draftId) || (!sourceId.isEmpty() && w.id == sourceId))
                    replaced = i;
            }
            // The copy carries over the id and creation time of the replaced work. An id that
            // matches nothing leaves a blank work, which gets a new id below.
            DevWork work = replaced >= 0 ? user.works.at(replaced) : DevWork{};
            const QString now = isoNow();
            if (work.id.isEmpty()) {
                work.id = m_store->newId(QStringLiteral("w"));
                work.createdAt = now;
            }
            work.status = QStringLiteral("completed");
            work.updatedAt = now;
            // The random part gives each export its own file name, so a re-export does not reuse
            // the address of the earlier audio.
            work.audioFile = QStringLiteral("work-%1-%2.%3").arg(work.id, randomToken().left(8), extension);
            const QString title = body.value(QStringLiteral("title")).toString().trimmed();
            const QString text = tts->text;
            // The stored names differ from those of the request: voice_delay_ms becomes
            // voice_delay_time, voice_gap_ms becomes voice_loop_gap and bgm_start_ms becomes
            // bgm_start_time. A work without music stores null for its address and name.
            work.param = QJsonObject{
                {QStringLiteral("dubbing_name"), title.isEmpty() ? QStringLiteral("未命名") : title},
                {QStringLiteral("speaker_id"), tts->speakerId},
                {QStringLiteral("text"), text},
                {QStringLiteral("text_len"), int(plainText(text).size())},
                {QStringLiteral("voice_volume"), params.value(QStringLiteral("voice_volume")).toDouble(1.0)},
                {QStringLiteral("voice_speed"), params.value(QStringLiteral("voice_speed")).toDouble(1.0)},
                {QStringLiteral("voice_delay_time"), params.value(QStringLiteral("voice_delay_ms")).toInt()},
                {QStringLiteral("voice_loop_mode"), params.value(QStringLiteral("voice_loop_mode")).toBool()},
                {QStringLiteral("voice_loop_gap"), params.value(QStringLiteral("voice_gap_ms")).toInt(3000)},
                {QStringLiteral("bgm_url"), bgm ? QJsonValue(bgm->url) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("bgm_name"), bgm ? QJsonValue(bgm->name) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("bgm_volume"), params.value(QStringLiteral("bgm_volume")).toDouble(0.5)},
                {QStringLiteral("bgm_start_time"), params.value(QStringLiteral("bgm_start_ms")).toInt()},
                {QStringLiteral("bgm_volume_down"), params.value(QStringLiteral("bgm_volume_down")).toBool()},
                {QStringLiteral("audio_len"), mixed.durationMs()},
                {QStringLiteral("sample_rate"), tts->sampleRate},
                {QStringLiteral("codec"), extension}};
            // The check comes before any change, so a refusal leaves the list and files as they
            // were. The pointer to the replaced work is valid only until the list is modified.
            if (!withinQuota(ex, user, replaced >= 0 ? &user.works.at(replaced) : nullptr, work))
                return;
            // The removal must come before the prepend, which would shift the work from, say,
            // index 2 to 3 and make this index point at its neighbour.
            if (replaced >= 0)
                user.works.removeAt(replaced);
            // The file is stored before the work is listed and saved, so a listed work has its
            // audio.
            m_store->putFile(work.audioFile, audio);
            user.works.prepend(work);
            m_store->save(phone);

            // The work is already saved here. The events only replay the stages at a set pace, so
            // a client that leaves early loses the messages and not the work.
            const qint64 size = audio.size();
            QList<QByteArray> blocks;
            auto progress = [](const char* step, int percent, const QString& message, QJsonValue detail = {}) {
                QJsonObject data{{QStringLiteral("step"), QLatin1String(step)},
                                 {QStringLiteral("percent"), percent},
                                 {QStringLiteral("message"), message}};
                if (!detail.isUndefined())
                    data.insert(QStringLiteral("detail"), detail);
                return sseEvent(QStringLiteral("progress"), data);
            };
            blocks << progress("mixing", 10, QStringLiteral("正在混音"))
                   << progress("mixing", 30, QStringLiteral("正在混音"))
                   << progress("encoding", 50, QStringLiteral("正在编码"));
            // The percentages run 60, 70, 80, 90. Multiplying before dividing makes the last step
            // equal the total: a size of 10 gives 2, 5, 7 and 10.
            for (int i = 1; i <= 4; ++i)
                blocks << progress(
                    "uploading", 50 + i * 10, QStringLiteral("正在上传"),
                    QJsonObject{{QStringLiteral("loaded"), size * i / 4}, {QStringLiteral("total"), size}});
            blocks << progress("saving", 95, QStringLiteral("正在保存"))
                   << sseEvent(QStringLiteral("done"), QJsonObject{{QStringLiteral("work_id"), work.id}});
            ex->streamChunks(200, kEventStreamHeaders, blocks, m_options.eventIntervalMs);
        });
}

} // namespace vemora::devbackend
