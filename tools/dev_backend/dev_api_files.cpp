// DevApi: audio files and pictures, with byte ranges.
#include "dev_api_support.h"

#include "dev_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cmath>

namespace vemora::devbackend {

using namespace vemora::test;

// --- audio files ---------------------------------------------------------------

namespace {
// An audio file, or the part a "Range: bytes=a-b" header asks for (players
// seek with ranges).
FakeResponse audioFile(const FakeExchangePtr& ex, const QByteArray& bytes, const QByteArray& contentType)
{
    // Only a single range matches. A missing header, a list of ranges or a bare "bytes=-" gets the
    // whole file with status 200.
    static const QRegularExpression range(QStringLiteral("^bytes=([0-9]*)-([0-9]*)$"));
    const auto m = range.match(QString::fromLatin1(ex->request().header("Range")).trimmed());
    const qint64 size = bytes.size();
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return FakeResponse{200, {}, true, {{"Content-Type", contentType}, {"Accept-Ranges", "bytes"}}, bytes};
    // For a file of 1000 bytes, "bytes=200-499" gives 200 to 499 and "bytes=900-" gives 900 to
    // 999.
    qint64 first = m.captured(1).toLongLong();
    qint64 last = m.captured(2).isEmpty() ? size - 1 : m.captured(2).toLongLong();
    if (m.captured(1).isEmpty()) { // the last N bytes
        // Here the second number is a length and not a position: "bytes=-100" of 1000 bytes gives
        // 900 to 999. Asking for more than the file holds starts at 0.
        first = qMax<qint64>(0, size - m.captured(2).toLongLong());
        last = size - 1;
    }
    // An end past the file is cut back, so "bytes=900-5000" of 1000 bytes ends at 999.
    last = qMin(last, size - 1);
    // This catches a start at or past the end, a reversed range such as 500-200, "bytes=-0" and
    // every range of an empty file. The reply names the full size, so the client can ask again.
    if (first >= size || first > last)
        return FakeResponse{416, {}, true, {{"Content-Range", "bytes */" + QByteArray::number(size)}}, {}};
    // Both ends are included, so 200-499 of 1000 bytes is written "bytes 200-499/1000" and the
    // slice below needs the + 1 to hold 300 bytes.
    const QByteArray contentRange =
        "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(size);
    return FakeResponse{206, {}, true,
                        {{"Content-Type", contentType}, {"Accept-Ranges", "bytes"}, {"Content-Range", contentRange}},
                        bytes.mid(first, last - first + 1)};
}
} // namespace

void DevApi::rememberGenerated(const QString& name, const QByteArray& bytes)
{
    // Storing a known name again does not make the cache larger, so it does not empty it. A new
    // name in a full cache clears everything before it is added.
    if (m_generated.size() >= kCacheEntries && !m_generated.contains(name))
        m_generated.clear(); // made again on demand
    m_generated.insert(name, bytes);
}

// The name must be in the cache already, since an unknown one would be answered with empty bytes.
void DevApi::serveGenerated(const Ex& ex, const QString& name)
{
    QString extension;
    QByteArray contentType;
    const Pcm empty;
    // The cache keeps only bytes, so an empty sound is encoded just to learn the content type. The
    // requested names end in .mp3 whatever format the encoder produces.
    encodeForDownload(empty, &extension, &contentType);
    ex->respond(audioFile(ex, m_generated.value(name), contentType));
}

// The order of the branches matters: cached audio is answered first, then pictures, music,
// speakers and templates by the shape of the name, and whatever is left is looked up in the store.
void DevApi::installFileRoutes()
{
    m_backend.on("GET", QStringLiteral("/files/*"), [this](const Ex& ex) {
        // The prefix "/files/" has 7 characters, so "/files/speaker-3.mp3" leaves "speaker-3.mp3".
        const QString name = ex->request().path.mid(7);
        static const QRegularExpression speaker(QStringLiteral("^speaker-([0-9]+)\\.mp3$"));
        static const QRegularExpression music(QStringLiteral("^music-([A-Za-z0-9_-]+)\\.mp3$"));
        static const QRegularExpression templ(QStringLiteral("^template-([A-Za-z0-9_-]+)\\.mp3$"));
        // A player that seeks asks for the same file several times, and this spares it a new
        // synthesis for each range.
        if (m_generated.contains(name)) {
            serveGenerated(ex, name);
            return;
        }
        // Pictures of banners and template categories, drawn in their catalogue colour.
        if (name.startsWith(QLatin1String("images/"))) {
            // The catalogue holds the address with its prefix, so the prefix is put back before
            // comparing.
            const QString path = QStringLiteral("/files/") + name;
            for (const char* list : {"banners", "template_categories"}) {
                for (const QJsonValue& v : m_catalog.value(QLatin1String(list)).toArray()) {
                    const QJsonObject o = v.toObject();
                    if (o.value(QStringLiteral("image_url")).toString() != path)
                        continue;
                    const bool banner = QLatin1String(list) == QLatin1String("banners");
                    // The first character is dropped and the rest read as hexadecimal: "#336699"
                    // becomes 0x336699. A missing or unreadable colour gives 0.
                    const quint32 color = o.value(QStringLiteral("color")).toString().mid(1).toUInt(nullptr, 16);
                    ex->respond(FakeResponse{200, {}, true, {{"Content-Type", "image/png"}},
                                             banner ? gradientPng(750, 422, color) : gradientPng(96, 96, color)});
                    return;
                }
            }
            // A picture name that is not in the catalogue ends here and does not reach the store.
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("文件不存在")));
            return;
        }
        QString extension;
        QByteArray contentType;
        if (const auto m = music.match(name); m.hasMatch()) {
            // Only the catalogue's tracks: any other name would make (and
            // keep) a new track for every request.
            bool known = false;
            for (const QJsonValue& v : m_catalog.value(QStringLiteral("music")).toArray())
                known = known || v.toObject().value(QStringLiteral("id")).toString() == m.captured(1);
            if (!known) {
                ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("文件不存在")));
                return;
            }
            // musicFor keys its cache by path, so this request and an analysis of the same track's
            // full address share one generated track.
            rememberGenerated(name, encodeForDownload(*musicFor(ex->request().path), &extension, &contentType));
            serveGenerated(ex, name);
            return;
        }
        if (const auto m = speaker.match(name); m.hasMatch()) {
            const qint64 id = m.captured(1).toLongLong();
            QString text;
            for (const QJsonValue& s : m_catalog.value(QStringLiteral("speakers")).toArray()) {
                // The fixed words make the text non-empty for any speaker found, even one without
                // a name, so an empty text below means an unknown id.
                if (s.toObject().value(QStringLiteral("id")).toInteger() == id)
                    text = QStringLiteral("大家好，我是%1。%2。").arg(s.toObject().value(QStringLiteral("name")).toString(),
                                                                 s.toObject().value(QStringLiteral("des")).toString());
            }
            if (text.isEmpty()) {
                ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error")));
                return;
            }
            // The answer is sent from the callback; the captured exchange is kept until the speech
            // is ready.
            m_synth->speak(text, voiceOf(id), [this, ex, name](Pcm pcm) {
                QString ext;
                QByteArray type;
                // Storing and serving follow each other directly, so no other insertion can clear
                // the cache in between.
                rememberGenerated(name, encodeForDownload(pcm, &ext, &type));
                serveGenerated(ex, name);
            });
            return;
        }
        if (const auto m = templ.match(name); m.hasMatch()) {
            QJsonObject param;
            for (const QJsonValue& t : m_catalog.value(QStringLiteral("templates")).toArray()) {
                if (t.toObject().value(QStringLiteral("id")).toString() == m.captured(1))
                    param = templateJson(t.toObject()).value(QStringLiteral("param")).toObject();
            }
            // An empty parameter object stands for an unknown template.
            if (param.isEmpty()) {
                ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error")));
                return;
            }
            // The music is fetched before the speech and held by the callback, so a trim of the
            // track cache during synthesis cannot free it.
            const auto music = musicFor(param.value(QStringLiteral("bgm_url")).toString());
            // Only these three settings come from the template; the others keep the defaults of
            // MixSettings.
            MixSettings settings;
            settings.voiceDelayMs = param.value(QStringLiteral("voice_delay_time")).toInt();
            settings.bgmVolume = param.value(QStringLiteral("bgm_volume")).toDouble(0.4);
            settings.bgmVolumeDown = param.value(QStringLiteral("bgm_volume_down")).toBool();
            m_synth->speak(param.value(QStringLiteral("text")).toString(),
                           voiceOf(param.value(QStringLiteral("speaker_id")).toInteger()),
                           [this, ex, name, music, settings](Pcm pcm) {
                               QString ext;
                               QByteArray type;
                               rememberGenerated(name, encodeForDownload(mix(pcm, music.get(), settings), &ext, &type));
                               serveGenerated(ex, name);
                           });
            return;
        }
        // Exported works.
        const auto stored = m_store->file(name);
        if (!stored) {
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("文件不存在")));
            return;
        }
        // The extension given at export decides the type, and anything other than .mp3 is sent as
        // Ogg.
        const QByteArray type = name.endsWith(QLatin1String(".mp3")) ? "audio/mpeg" : "audio/ogg";
        ex->respond(audioFile(ex, *stored, type));
    });
}

} // namespace vemora::devbackend
