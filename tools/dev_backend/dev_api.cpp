#include "dev_api.h"

#include "dev_audio.h"
#include "dev_store.h"
#include "fake_backend/dubbing_routes.h"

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

// The catalogue is a resource of this static library: it must be registered.
static void initDevBackendResources() { Q_INIT_RESOURCE(dev_backend); }

namespace vemora::devbackend {

using namespace vemora::test;

struct DevApi::TtsEntry {
    std::shared_ptr<const Pcm> pcm;
    QString owner;
    QString text;
    qint64 speakerId = 0;
    int sampleRate = 24000;
    QDateTime expiresAt;
};

struct DevApi::BgmEntry {
    std::shared_ptr<const Pcm> pcm;
    QString owner;
    QString url;
    QString name;
    QDateTime expiresAt;
};

namespace {

constexpr int kPeaksPerSecond = 10;
constexpr int kCacheHours = 2;
constexpr qsizetype kCacheEntries = 64;

const FakeHeaders kEventStreamHeaders{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};

FakeResponse badRequest(const QString& message)
{
    return FakeResponse::error(400, QStringLiteral("invalid_request_error"), message);
}

QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(base64Url(bytes));
}

// A page of `items` picked by "next_cursor" ("c<offset>") and "page_size".
QJsonObject cursorPage(const QJsonArray& items, const QUrlQuery& query)
{
    const int size = std::clamp(query.hasQueryItem(QStringLiteral("page_size"))
                                    ? query.queryItemValue(QStringLiteral("page_size")).toInt()
                                    : 20,
                                1, 100);
    const QString cursor = query.queryItemValue(QStringLiteral("next_cursor"));
    const int start = cursor.startsWith(QLatin1Char('c')) ? qMax(0, cursor.mid(1).toInt()) : 0;
    QJsonArray page;
    for (qsizetype i = start; i < qMin(items.size(), qsizetype(start) + size); ++i)
        page.append(items.at(i));
    const int next = start + size;
    const QJsonValue nextCursor =
        next < items.size() ? QJsonValue(QStringLiteral("c%1").arg(next)) : QJsonValue(QJsonValue::Null);
    return {{QStringLiteral("data"), page},
            {QStringLiteral("pagination"), QJsonObject{{QStringLiteral("type"), QStringLiteral("cursor")},
                                                       {QStringLiteral("page_size"), size},
                                                       {QStringLiteral("next_cursor"), nextCursor}}}};
}

QString queryText(const QUrlQuery& query, const char* key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

bool matchesKeyword(const QJsonObject& object, const QString& keyword, std::initializer_list<const char*> keys)
{
    if (keyword.isEmpty())
        return true;
    for (const char* key : keys) {
        if (object.value(QLatin1String(key)).toString().contains(keyword, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QJsonArray toJsonArray(const QList<int>& values)
{
    QJsonArray a;
    for (int v : values)
        a.append(v);
    return a;
}

MixSettings mixSettingsOf(const QJsonObject& p)
{
    MixSettings s;
    s.voiceDelayMs = p.value(QStringLiteral("voice_delay_ms")).toInt(0);
    s.bgmStartMs = p.value(QStringLiteral("bgm_start_ms")).toInt(0);
    s.voiceVolume = std::clamp(p.value(QStringLiteral("voice_volume")).toDouble(1.0), 0.0, 2.0);
    s.bgmVolume = std::clamp(p.value(QStringLiteral("bgm_volume")).toDouble(0.5), 0.0, 2.0);
    s.voiceLoopMode = p.value(QStringLiteral("voice_loop_mode")).toBool(false);
    s.voiceGapMs = std::clamp(p.value(QStringLiteral("voice_gap_ms")).toInt(3000), 0, 60000);
    s.bgmVolumeDown = p.value(QStringLiteral("bgm_volume_down")).toBool(false);
    s.voiceSpeed = std::clamp(p.value(QStringLiteral("voice_speed")).toDouble(1.0), 0.25, 4.0);
    s.voiceDelayMs = std::clamp(s.voiceDelayMs, 0, 600000);
    s.bgmStartMs = std::clamp(s.bgmStartMs, 0, 3600000);
    return s;
}

// Sends "progress" events over time while the work is under way, then
// "done" (or "error") once the result is there.
class ProgressStream : public QObject {
public:
    ProgressStream(FakeExchangePtr exchange, int intervalMs, QStringList messages)
        : m_exchange(std::move(exchange)), m_messages(std::move(messages))
    {
        m_exchange->startChunked(200, kEventStreamHeaders);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(qMax(1, intervalMs));
        tick();
    }
    void complete(const QJsonObject& data)
    {
        m_result = sseEvent(QStringLiteral("done"), data);
    }
    void fail(const QString& type, const QString& message) { m_result = sseError(type, message); }

private:
    void tick()
    {
        if (!m_exchange->isOpen()) {
            stop();
            return;
        }
        // Progress climbs towards 90 % while the work runs; after at least a
        // few events the result goes out.
        if (!m_result.isEmpty() && m_sent >= 3) {
            if (!m_result.startsWith("event: error"))
                m_exchange->sendChunk(sseProgress(100, QStringLiteral("完成")));
            m_exchange->sendChunk(m_result);
            m_exchange->finish();
            stop();
            return;
        }
        m_percent = m_percent + (90 - m_percent) / 3;
        const QString message = m_messages.value(qMin(m_sent, int(m_messages.size()) - 1));
        m_exchange->sendChunk(sseProgress(m_percent, message));
        ++m_sent;
    }
    void stop()
    {
        m_timer.stop();
        deleteLater();
    }

    FakeExchangePtr m_exchange;
    QStringList m_messages;
    QTimer m_timer;
    QByteArray m_result;
    int m_percent = 0;
    int m_sent = 0;
};


// A PNG picture of `width` x `height`: a diagonal gradient from `from` to a
// lighter tone with soft round shapes, for banners and category tiles.
QByteArray gradientPng(int width, int height, quint32 from)
{
    static const auto crcTable = [] {
        std::array<quint32, 256> table{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    auto crc = [](const QByteArray& bytes) {
        quint32 c = 0xFFFFFFFFu;
        for (const char b : bytes)
            c = crcTable[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](quint32 v) {
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = char((v >> (24 - 8 * i)) & 0xFF);
        return out;
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type, 4) + data;
        return be32(quint32(data.size())) + body + be32(crc(body));
    };
    const int r0 = (from >> 16) & 0xFF, g0 = (from >> 8) & 0xFF, b0 = from & 0xFF;
    QByteArray raw;
    raw.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append('\0');
        for (int x = 0; x < width; ++x) {
            double t = 0.55 * (double(x) / width + double(y) / height);
            // Two soft light circles.
            const double dx1 = x - width * 0.78, dy1 = y - height * 0.3;
            const double dx2 = x - width * 0.15, dy2 = y - height * 0.85;
            if (dx1 * dx1 + dy1 * dy1 < (height * 0.35) * (height * 0.35))
                t += 0.18;
            if (dx2 * dx2 + dy2 * dy2 < (height * 0.25) * (height * 0.25))
                t += 0.12;
            t = std::min(t, 1.0);
            raw.append(char(r0 + (255 - r0) * t * 0.6));
            raw.append(char(g0 + (255 - g0) * t * 0.6));
            raw.append(char(b0 + (255 - b0) * t * 0.6));
        }
    }
    QByteArray header = be32(quint32(width)) + be32(quint32(height));
    header.append(char(8)); // bit depth
    header.append(char(2)); // truecolour
    header.append(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(raw, 6).mid(4))
        + chunk("IEND", {});
}

} // namespace

// ---------------------------------------------------------------------------

DevApi::DevApi(FakeBackend& backend, DevApiOptions options, QObject* parent)
    : QObject(parent), m_backend(backend), m_options(std::move(options)),
      m_store(std::make_unique<DevStore>(m_options.dataDir)), m_synth(new SpeechSynth(m_options.useEspeak, this))
{
    initDevBackendResources();
    QFile catalog(QStringLiteral(":/dev_backend/catalog.json"));
    if (catalog.open(QIODevice::ReadOnly))
        m_catalog = QJsonDocument::fromJson(catalog.readAll()).object();
    m_store->load(&m_loadError);
    m_backend.setMaxBodySize(m_options.maxBodyBytes);
    m_backend.setRequestLogLimit(m_options.requestLogLimit);
    m_backend.setIdleConnectionLimit(m_options.idleConnectionMs);
    installRoutes();
}

DevApi::~DevApi() = default;

bool DevApi::speaksWithEspeak() const { return m_synth->usesEspeak(); }

QString DevApi::absolute(const QString& path) const { return m_backend.baseUrl() + path; }

std::optional<QJsonObject> DevApi::jsonBody(const Ex& ex) const
{
    const QByteArray body = ex->request().body.trimmed();
    if (body.isEmpty())
        return QJsonObject();
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Some clients send the JSON object as a JSON string.
    if (doc.isNull() && error.error == QJsonParseError::NoError)
        doc = {};
    if (!doc.isObject()) {
        ex->respond(badRequest(error.error != QJsonParseError::NoError
                                   ? QStringLiteral("malformed JSON: ") + error.errorString()
                                   : QStringLiteral("the body is not a JSON object")));
        return std::nullopt;
    }
    return doc.object();
}

QString DevApi::issueAccessToken(const QString& phone) const
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = nowMs / 1000;
    // Whole seconds: rounded up, so that a token lives at least its full time.
    const qint64 expires = (nowMs + 999) / 1000 + m_options.accessTtlSeconds;
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload = base64Url(QJsonDocument(QJsonObject{{QStringLiteral("sub"), phone},
                                                                   {QStringLiteral("iat"), now},
                                                                   {QStringLiteral("exp"), expires},
                                                                   {QStringLiteral("jti"), randomToken().left(12)}})
                                             .toJson(QJsonDocument::Compact));
    const QByteArray signature = base64Url(
        QMessageAuthenticationCode::hash(header + '.' + payload, m_store->signingKey(), QCryptographicHash::Sha256));
    return QString::fromLatin1(header + '.' + payload + '.' + signature);
}

QJsonObject DevApi::issueTokens(const QString& phone)
{
    const QString refresh = randomToken();
    m_store->grantRefresh(refresh, RefreshGrant{phone, QDateTime::currentDateTimeUtc().addSecs(m_options.refreshTtlSeconds)});
    return {{QStringLiteral("access_token"), issueAccessToken(phone)}, {QStringLiteral("refresh_token"), refresh}};
}

std::optional<QString> DevApi::authorize(const Ex& ex, bool required) const
{
    const QByteArray header = ex->request().header("Authorization");
    if (header.isEmpty()) {
        if (required)
            ex->respond(FakeResponse::error(401, QStringLiteral("authentication_error"), QStringLiteral("请先登录")));
        return std::nullopt;
    }
    const QList<QByteArray> parts = header.startsWith("Bearer ") ? header.mid(7).trimmed().split('.')
                                                                 : QList<QByteArray>{};
    bool valid = parts.size() == 3;
    QJsonObject payload;
    if (valid) {
        const QByteArray expected = base64Url(QMessageAuthenticationCode::hash(
            parts[0] + '.' + parts[1], m_store->signingKey(), QCryptographicHash::Sha256));
        valid = expected == parts[2];
        payload = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
        valid = valid && payload.value(QStringLiteral("sub")).isString();
    }
    if (!valid) {
        ex->respond(FakeResponse::error(401, QStringLiteral("auth_access_token_invalid"), QStringLiteral("登录状态异常")));
        return std::nullopt;
    }
    if (payload.value(QStringLiteral("exp")).toInteger() <= QDateTime::currentSecsSinceEpoch()) {
        ex->respond(FakeResponse::error(401, QStringLiteral("auth_access_token_expired"), QStringLiteral("登录已过期")));
        return std::nullopt;
    }
    return payload.value(QStringLiteral("sub")).toString();
}

void DevApi::installRoutes()
{
    installCatalogRoutes();
    installAuthRoutes();
    installDubbingRoutes();
    installWorkRoutes();
    installProfileRoutes();
    installDeviceBindingRoutes();
    installOrderRoutes();
    installFileRoutes();
    installAccountListRoutes();
}

// --- settings, speakers, music, templates ------------------------------------

QJsonObject DevApi::speakerJson(const QJsonObject& speaker) const
{
    QJsonObject s = speaker;
    s.remove(QStringLiteral("voice"));
    s.remove(QStringLiteral("category_ids"));
    s.insert(QStringLiteral("avatar"), QJsonValue::Null);
    s.insert(QStringLiteral("sample_audio"),
             absolute(QStringLiteral("/files/speaker-%1.mp3").arg(speaker.value(QStringLiteral("id")).toInteger())));
    return s;
}

QJsonObject DevApi::musicJson(const QJsonObject& track) const
{
    return {{QStringLiteral("id"), track.value(QStringLiteral("id"))},
            {QStringLiteral("name"), track.value(QStringLiteral("name"))},
            {QStringLiteral("audio_url"),
             absolute(QStringLiteral("/files/music-%1.mp3").arg(track.value(QStringLiteral("id")).toString()))},
            {QStringLiteral("category_id"), track.value(QStringLiteral("category_id"))}};
}

QJsonObject DevApi::templateJson(const QJsonObject& item) const
{
    QJsonObject param = item.value(QStringLiteral("param")).toObject();
    const QString bgmId = param.take(QStringLiteral("bgm_id")).toString();
    for (const QJsonValue& m : m_catalog.value(QStringLiteral("music")).toArray()) {
        if (m.toObject().value(QStringLiteral("id")).toString() == bgmId) {
            param.insert(QStringLiteral("bgm_url"), musicJson(m.toObject()).value(QStringLiteral("audio_url")));
            param.insert(QStringLiteral("bgm_name"), m.toObject().value(QStringLiteral("name")));
        }
    }
    const QString id = item.value(QStringLiteral("id")).toString();
    param.insert(QStringLiteral("audio_url"), absolute(QStringLiteral("/files/template-%1.mp3").arg(id)));
    param.insert(QStringLiteral("codec"), QStringLiteral("mp3"));
    return {{QStringLiteral("id"), id},
            {QStringLiteral("use_count"), item.value(QStringLiteral("use_count"))},
            {QStringLiteral("param"), param}};
}

QString DevApi::voiceOf(qint64 speakerId) const
{
    for (const QJsonValue& s : m_catalog.value(QStringLiteral("speakers")).toArray()) {
        if (s.toObject().value(QStringLiteral("id")).toInteger() == speakerId)
            return s.toObject().value(QStringLiteral("voice")).toString();
    }
    return QStringLiteral("cmn");
}

void DevApi::installCatalogRoutes()
{
    m_backend.on("GET", QStringLiteral("/api/v1/config/settings"), [this](const Ex& ex) {
        QJsonObject settings = m_catalog.value(QStringLiteral("settings")).toObject();
        const QString image = settings.value(QStringLiteral("dubbing_package_promotion_image")).toString();
        if (image.startsWith(QLatin1Char('/')))
            settings.insert(QStringLiteral("dubbing_package_promotion_image"), absolute(image));
        ex->respond(FakeResponse::json(200, settings));
    });
    // The release offer; VEMORA_DEV_UPGRADE ("plain" or "forced") makes the
    // program offer one, to look at the upgrade dialog.
    m_backend.on("GET", QStringLiteral("/api/v1/config/upgrade"), [this](const Ex& ex) {
        QJsonObject upgrade = m_catalog.value(QStringLiteral("upgrade")).toObject();
        const QString mode = qEnvironmentVariable("VEMORA_DEV_UPGRADE");
        if (mode == QLatin1String("plain") || mode == QLatin1String("forced")) {
            upgrade.insert(QStringLiteral("has_update"), true);
            upgrade.insert(QStringLiteral("force_update"), mode == QLatin1String("forced"));
        }
        ex->respond(FakeResponse::json(200, upgrade));
    });
    // The popups of a page event; VEMORA_DEV_POPUPS=force shows them at every
    // event (to look at them again the same day).
    m_backend.on("GET", QStringLiteral("/api/v1/config/popups"), [this](const Ex& ex) {
        const QUrlQuery query(ex->request().query);
        const QString page = query.queryItemValue(QStringLiteral("page"));
        const QString event = query.queryItemValue(QStringLiteral("event"));
        const bool force = qEnvironmentVariable("VEMORA_DEV_POPUPS") == QLatin1String("force");
        QJsonArray popups;
        for (const QJsonValue& p : m_catalog.value(QStringLiteral("popups")).toArray()) {
            QJsonObject o = p.toObject();
            if (o.value(QStringLiteral("page")).toString() != page || o.value(QStringLiteral("event")).toString() != event)
                continue;
            o.remove(QStringLiteral("page"));
            o.remove(QStringLiteral("event"));
            o.insert(QStringLiteral("image_url"), absolute(o.value(QStringLiteral("image_url")).toString()));
            if (force)
                o.insert(QStringLiteral("force"), true);
            popups.append(o);
        }
        ex->respond(FakeResponse::json(200, popups));
    });
    m_backend.on("GET", QStringLiteral("/static/popups/*"), [](const Ex& ex) {
        QFile file(QStringLiteral(":/dev_backend/") + ex->request().path.section(QLatin1Char('/'), -1));
        if (!ex->request().path.endsWith(QLatin1String(".png")) || !file.open(QIODevice::ReadOnly)) {
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error")));
            return;
        }
        ex->respond(FakeResponse{200, {}, true, {{"Content-Type", "image/png"}}, file.readAll()});
    });
    m_backend.on("GET", QStringLiteral("/api/v1/config/banners"), [this](const Ex& ex) {
        QJsonArray banners;
        for (const QJsonValue& b : m_catalog.value(QStringLiteral("banners")).toArray()) {
            const QJsonObject o = b.toObject();
            banners.append(QJsonObject{{QStringLiteral("image_url"), absolute(o.value(QStringLiteral("image_url")).toString())},
                                       {QStringLiteral("link_url"), o.value(QStringLiteral("link_url"))},
                                       {QStringLiteral("action"), o.value(QStringLiteral("action"))}});
        }
        ex->respond(FakeResponse::json(200, banners));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/ads/track-event"), [this](const Ex& ex) {
        if (jsonBody(ex))
            ex->respond(FakeResponse::json(200, QJsonObject{}));
    });

    m_backend.on("GET", QStringLiteral("/api/v1/speakers/categories"), [this](const Ex& ex) {
        ex->respond(FakeResponse::json(200, m_catalog.value(QStringLiteral("speaker_categories")).toArray()));
    });
    m_backend.on("GET", QStringLiteral("/api/v1/speakers"), [this](const Ex& ex) {
        const QUrlQuery& query = ex->request().query;
        const QString category = queryText(query, "category_id");
        QList<qint64> ids;
        for (const QString& id : query.allQueryItemValues(QStringLiteral("ids")))
            ids.append(id.toLongLong());
        QJsonArray items;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("speakers")).toArray()) {
            const QJsonObject s = v.toObject();
            if (!ids.isEmpty() && !ids.contains(s.value(QStringLiteral("id")).toInteger()))
                continue;
            if (!category.isEmpty() && !s.value(QStringLiteral("category_ids")).toArray().contains(category))
                continue;
            items.append(speakerJson(s));
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });

    // The music library, the user's own tracks, upload signing and the object
    // storage are the fake backend's music routes, filled from the catalogue.
    m_musicLibrary = test::installMusicRoutes(m_backend);
    m_musicLibrary->numberedKeys = true;
    // The user's own tracks and the upload signing need a signed-in user, as
    // every other route of a user does.
    m_musicLibrary->authorize = [this](const Ex& ex) { return authorize(ex).has_value(); };
    m_musicLibrary->categories = m_catalog.value(QStringLiteral("music_categories")).toArray();
    for (const QJsonValue& v : m_catalog.value(QStringLiteral("music")).toArray())
        m_musicLibrary->tracks.append(musicJson(v.toObject()));

    m_backend.on("GET", QStringLiteral("/api/v1/templates/categories"), [this](const Ex& ex) {
        QJsonArray categories;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("template_categories")).toArray()) {
            QJsonObject c = v.toObject();
            c.remove(QStringLiteral("color"));
            const QString image = c.value(QStringLiteral("image_url")).toString();
            c.insert(QStringLiteral("image_url"), image.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(absolute(image)));
            categories.append(c);
        }
        ex->respond(FakeResponse::json(200, categories));
    });
    m_backend.on("GET", QStringLiteral("/api/v1/templates"), [this](const Ex& ex) {
        const QUrlQuery& query = ex->request().query;
        const QString category = queryText(query, "category_id");
        const QString keyword = queryText(query, "keyword");
        QJsonArray items;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("templates")).toArray()) {
            const QJsonObject t = v.toObject();
            if (!category.isEmpty() && t.value(QStringLiteral("category_id")).toString() != category)
                continue;
            if (!matchesKeyword(t.value(QStringLiteral("param")).toObject(), keyword, {"dubbing_name", "text"}))
                continue;
            items.append(templateJson(t));
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });
}

// --- sign-in -------------------------------------------------------------------

void DevApi::installAuthRoutes()
{
    static const QRegularExpression mainlandMobile(QStringLiteral("^1[3-9][0-9]{9}$"));

    m_backend.on("POST", QStringLiteral("/api/v1/auth/send-code"), [this](const Ex& ex) {
        const auto body = jsonBody(ex);
        if (!body)
            return;
        const QString phone = body->value(QStringLiteral("phone_num")).toString();
        if (!mainlandMobile.match(phone).hasMatch()) {
            ex->respond(badRequest(QStringLiteral("请输入正确的手机号")));
            return;
        }
        emit smsCodeSent(phone, m_options.smsCode);
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("resend_after"), 60},
                                                        {QStringLiteral("code_length"), int(m_options.smsCode.size())},
                                                        {QStringLiteral("expire_in"), 300}}));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/auth/login"), [this](const Ex& ex) {
        const auto body = jsonBody(ex);
        if (!body)
            return;
        if (body->value(QStringLiteral("identity_type")).toString() != QLatin1String("phone")) {
            ex->respond(badRequest(QStringLiteral("此开发服务只支持手机号登录")));
            return;
        }
        const QString phone = body->value(QStringLiteral("identifier")).toString();
        if (!mainlandMobile.match(phone).hasMatch()) {
            ex->respond(badRequest(QStringLiteral("请输入正确的手机号")));
            return;
        }
        if (body->value(QStringLiteral("code")).toString() != m_options.smsCode) {
            ex->respond(FakeResponse::error(422, QStringLiteral("auth_verification_code_invalid"),
                                            QStringLiteral("验证码错误，请重新输入")));
            return;
        }
        const bool isNew = !m_store->hasUser(phone);
        m_store->user(phone);
        QJsonObject answer = issueTokens(phone);
        answer.insert(QStringLiteral("is_new_user"), isNew);
        answer.insert(QStringLiteral("phone_binding_required"), false);
        ex->respond(FakeResponse::json(200, answer));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/auth/refresh-token"), [this](const Ex& ex) {
        const auto body = jsonBody(ex);
        if (!body)
            return;
        const auto grant = m_store->takeRefresh(body->value(QStringLiteral("refresh_token")).toString());
        if (!grant) {
            ex->respond(FakeResponse::error(401, QStringLiteral("auth_refresh_token_invalid"),
                                            QStringLiteral("登录状态异常，请重新登录")));
            return;
        }
        if (grant->expiresAt <= QDateTime::currentDateTimeUtc()) {
            ex->respond(FakeResponse::error(401, QStringLiteral("auth_refresh_token_expired"),
                                            QStringLiteral("登录已过期，请重新登录")));
            return;
        }
        ex->respond(FakeResponse::json(200, issueTokens(grant->phone)));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/auth/bind-phone"), [this](const Ex& ex) {
        if (!jsonBody(ex))
            return;
        // Phone sign-in never asks for a binding here.
        ex->respond(FakeResponse::error(422, QStringLiteral("auth_pending_token_invalid"),
                                        QStringLiteral("绑定凭证无效，请重新登录")));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/auth/logout"), [this](const Ex& ex) {
        if (const auto phone = authorize(ex, false))
            m_store->revokeRefreshOf(*phone);
        if (!ex->isAnswered())
            ex->respond(FakeResponse::json(200, QJsonObject{}));
    });
}

// --- synthesis, music analysis, mix preview, export -----------------------------------

std::shared_ptr<const Pcm> DevApi::musicFor(const QString& url)
{
    const QString path = QUrl(url).path();
    if (const auto it = m_musicPcm.constFind(path); it != m_musicPcm.cend())
        return *it;
    static const QRegularExpression ours(QStringLiteral("^/files/music-([A-Za-z0-9_-]+)\\.mp3$"));
    const auto match = ours.match(path);
    QJsonObject track;
    if (match.hasMatch()) {
        for (const QJsonValue& m : m_catalog.value(QStringLiteral("music")).toArray()) {
            if (m.toObject().value(QStringLiteral("id")).toString() == match.captured(1))
                track = m.toObject();
        }
    }
    // Music from elsewhere: a plausible track made from the address.
    const int seed = int(qHash(url) & 0x7fffffff);
    auto pcm = std::make_shared<const Pcm>(generateMusic(seed, track.value(QStringLiteral("seconds")).toDouble(30),
                                                         track.value(QStringLiteral("bpm")).toInt(100),
                                                         track.value(QStringLiteral("key")).toInt(seed % 12)));
    if (m_musicPcm.size() >= kCacheEntries)
        m_musicPcm.clear();
    m_musicPcm.insert(path, pcm);
    return pcm;
}

void DevApi::installDubbingRoutes()
{
    m_backend.on("POST", QStringLiteral("/api/v1/dubbing/tts"), [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        const QString text = body->value(QStringLiteral("text")).toString();
        const qint64 speakerId = body->value(QStringLiteral("speaker_id")).toInteger();
        if (plainText(text).isEmpty()) {
            ex->respond(badRequest(QStringLiteral("文本不能为空")));
            return;
        }
        auto stream = new ProgressStream(ex, m_options.eventIntervalMs,
                                         {QStringLiteral("排队中"), QStringLiteral("正在合成语音"),
                                          QStringLiteral("正在合成语音"), QStringLiteral("正在处理音频")});
        QPointer<ProgressStream> guard(stream);
        const int sampleRate = body->value(QStringLiteral("sample_rate")).toInt(24000);
        m_synth->speak(text, voiceOf(speakerId), [this, guard, owner = *phone, text, speakerId, sampleRate](Pcm pcm) {
            auto entry = std::make_shared<TtsEntry>();
            entry->pcm = std::make_shared<const Pcm>(std::move(pcm));
            entry->owner = owner;
            entry->text = text;
            entry->speakerId = speakerId;
            entry->sampleRate = sampleRate;
            entry->expiresAt = QDateTime::currentDateTimeUtc().addSecs(kCacheHours * 3600);
            const QString id = QStringLiteral("tts-%1").arg(m_nextStreamId++);
            if (m_tts.size() >= kCacheEntries)
                m_tts.clear();
            m_tts.insert(id, entry);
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

    m_backend.on("POST", QStringLiteral("/api/v1/dubbing/bgm"), [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        const QString url = body->value(QStringLiteral("bgm_url")).toString();
        const QUrl parsed(url);
        if (url.isEmpty() || !parsed.isValid()) {
            ex->respond(badRequest(QStringLiteral("音乐地址无效")));
            return;
        }
        auto entry = std::make_shared<BgmEntry>();
        entry->pcm = musicFor(url);
        entry->owner = *phone;
        entry->url = url;
        entry->name = body->value(QStringLiteral("bgm_name")).toString();
        entry->expiresAt = QDateTime::currentDateTimeUtc().addSecs(kCacheHours * 3600);
        const QString id = QStringLiteral("bgm-%1").arg(m_nextStreamId++);
        if (m_bgm.size() >= kCacheEntries)
            m_bgm.clear();
        m_bgm.insert(id, entry);
        auto stream = new ProgressStream(ex, m_options.eventIntervalMs,
                                         {QStringLiteral("正在下载音乐"), QStringLiteral("正在解析音乐")});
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
        if (!*tts || (*tts)->owner != owner || (*tts)->expiresAt <= now) {
            ex->respond(FakeResponse::error(404, QStringLiteral("tts_cache_expired"), QStringLiteral("TTS 缓存已过期")));
            return false;
        }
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

    m_backend.on("POST", QStringLiteral("/api/v1/dubbing/mix-preview"), [this, sources](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        std::shared_ptr<TtsEntry> tts;
        std::shared_ptr<BgmEntry> bgm;
        if (!sources(ex, *phone, *body, &tts, &bgm))
            return;
        auto mixed = std::make_shared<Pcm>(mix(*tts->pcm, bgm ? bgm->pcm.get() : nullptr,
                                               mixSettingsOf(body->value(QStringLiteral("params")).toObject())));
        auto writer = std::make_shared<OggOpusWriter>();
        ex->startChunked(200, {{"Content-Type", "audio/ogg"},
                               {"X-Duration-Ms", QByteArray::number(mixed->durationMs())}});
        ex->sendChunk(writer->start());
        // Half a second of audio is encoded and sent at each step.
        auto* timer = new QTimer;
        auto at = std::make_shared<size_t>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [ex, timer, writer, mixed, at] {
            if (!ex->isOpen()) {
                timer->deleteLater();
                return;
            }
            const size_t step = Pcm::rate / 2;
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
        timer->start(qMax(1, m_options.eventIntervalMs / 5));
    });

    m_backend.on("POST", QStringLiteral("/api/v1/dubbing/export"), [this, sources](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        std::shared_ptr<TtsEntry> tts;
        std::shared_ptr<BgmEntry> bgm;
        if (!sources(ex, *phone, *body, &tts, &bgm))
            return;
        const QJsonObject params = body->value(QStringLiteral("params")).toObject();
        const Pcm mixed = mix(*tts->pcm, bgm ? bgm->pcm.get() : nullptr, mixSettingsOf(params));
        QString extension;
        QByteArray contentType;
        const QByteArray audio = encodeForDownload(mixed, &extension, &contentType);

        DevUser& user = m_store->user(*phone);
        const QString draftId = body->value(QStringLiteral("draft_id")).toString();
        const QString sourceId = body->value(QStringLiteral("source_work_id")).toString();
        // A draft becomes the work; a re-exported work is replaced.
        DevWork work;
        for (qsizetype i = 0; i < user.works.size(); ++i) {
            const DevWork& w = user.works.at(i);
            if ((!draftId.isEmpty() && w.id == draftId) || (!sourceId.isEmpty() && w.id == sourceId)) {
                work = user.works.takeAt(i);
                break;
            }
        }
        const QString now = isoNow();
        if (work.id.isEmpty()) {
            work.id = m_store->newId(QStringLiteral("w"));
            work.createdAt = now;
        }
        work.status = QStringLiteral("completed");
        work.updatedAt = now;
        work.audioFile = QStringLiteral("work-%1-%2.%3").arg(work.id, randomToken().left(8), extension);
        const QString title = body->value(QStringLiteral("title")).toString().trimmed();
        const QString text = tts->text;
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
        m_store->putFile(work.audioFile, audio);
        user.works.prepend(work);
        m_store->save();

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
        blocks << progress("mixing", 10, QStringLiteral("正在混音")) << progress("mixing", 30, QStringLiteral("正在混音"))
               << progress("encoding", 50, QStringLiteral("正在编码"));
        for (int i = 1; i <= 4; ++i)
            blocks << progress("uploading", 50 + i * 10, QStringLiteral("正在上传"),
                               QJsonObject{{QStringLiteral("loaded"), size * i / 4}, {QStringLiteral("total"), size}});
        blocks << progress("saving", 95, QStringLiteral("正在保存"))
               << sseEvent(QStringLiteral("done"), QJsonObject{{QStringLiteral("work_id"), work.id}});
        ex->streamChunks(200, kEventStreamHeaders, blocks, m_options.eventIntervalMs);
    });
}

// --- works and drafts ----------------------------------------------------------

QJsonObject DevApi::workJson(const DevWork& work) const
{
    QJsonObject param = work.param;
    if (!work.audioFile.isEmpty())
        param.insert(QStringLiteral("audio_url"), absolute(QStringLiteral("/files/") + work.audioFile));
    return {{QStringLiteral("id"), work.id},
            {QStringLiteral("status"), work.status},
            {QStringLiteral("param"), param},
            {QStringLiteral("created_at"), work.createdAt},
            {QStringLiteral("updated_at"), work.updatedAt}};
}

void DevApi::installWorkRoutes()
{
    const QString works = QStringLiteral("/api/v1/dubbing-works");
    m_backend.on("GET", works, [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const QUrlQuery& query = ex->request().query;
        const QString status = queryText(query, "status");
        const QString keyword = queryText(query, "keyword");
        QJsonArray items;
        for (const DevWork& w : m_store->user(*phone).works) {
            if (!status.isEmpty() && w.status != status)
                continue;
            if (!matchesKeyword(w.param, keyword, {"dubbing_name", "text"}))
                continue;
            items.append(workJson(w));
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });
    m_backend.on("POST", works, [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        DevWork work;
        work.id = m_store->newId(QStringLiteral("d"));
        work.status = body->value(QStringLiteral("status")).toString(QStringLiteral("draft"));
        if (work.status != QLatin1String("draft") && work.status != QLatin1String("unsaved")) {
            ex->respond(badRequest(QStringLiteral("status must be draft or unsaved")));
            return;
        }
        work.param = body->value(QStringLiteral("param")).toObject();
        work.createdAt = work.updatedAt = isoNow();
        m_store->user(*phone).works.prepend(work);
        m_store->save();
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("id"), work.id}}));
    });
    m_backend.on("*", works + QStringLiteral("/*"), [this, works](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const QString id = QUrl::fromPercentEncoding(ex->request().path.mid(works.size() + 1).toUtf8());
        QList<DevWork>& list = m_store->user(*phone).works;
        const auto it = std::find_if(list.begin(), list.end(), [&](const DevWork& w) { return w.id == id; });
        if (it == list.end()) {
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("作品不存在")));
            return;
        }
        const QByteArray method = ex->request().method;
        if (method == "GET") {
            ex->respond(FakeResponse::json(200, workJson(*it)));
        } else if (method == "PUT") {
            const auto body = jsonBody(ex);
            if (!body)
                return;
            it->param = body->value(QStringLiteral("param")).toObject();
            it->updatedAt = isoNow();
            m_store->save();
            ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("id"), id}}));
        } else if (method == "DELETE") {
            list.erase(it);
            m_store->save();
            ex->respond(FakeResponse::json(200, QJsonObject{}));
        } else {
            ex->respond(FakeResponse::error(405, QStringLiteral("invalid_request_error"), QStringLiteral("method not allowed")));
        }
    });
}

// --- profile, feedback, identities -------------------------------------------------

void DevApi::installProfileRoutes()
{
    m_backend.on("GET", QStringLiteral("/api/v1/users/profile"), [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const QJsonObject defaults = m_catalog.value(QStringLiteral("profile")).toObject();
        const QByteArray digest = QCryptographicHash::hash(phone->toUtf8(), QCryptographicHash::Sha256);
        const QString masked = phone->left(3) + QStringLiteral("****") + phone->right(4);
        ex->respond(FakeResponse::json(
            200, QJsonObject{{QStringLiteral("open_id"), QStringLiteral("u_") + QString::fromLatin1(digest.toHex().left(16))},
                             {QStringLiteral("nick_name"), defaults.value(QStringLiteral("nick_name"))},
                             {QStringLiteral("avatar"), defaults.value(QStringLiteral("avatar"))},
                             {QStringLiteral("phone_num"), masked},
                             {QStringLiteral("invite_code"), defaults.value(QStringLiteral("invite_code_prefix")).toString()
                                                                 + QString::fromLatin1(digest.toHex().left(6).toUpper())},
                             {QStringLiteral("available_dubbings"), defaults.value(QStringLiteral("available_dubbings"))},
                             {QStringLiteral("is_agency"), defaults.value(QStringLiteral("is_agency")).toBool(false)}}));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/users/feedback"), [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        const QString content = body->value(QStringLiteral("content")).toString().trimmed();
        if (content.isEmpty()) {
            ex->respond(badRequest(QStringLiteral("请输入反馈内容")));
            return;
        }
        if (content.size() > 2000) {
            ex->respond(badRequest(QStringLiteral("反馈内容过长")));
            return;
        }
        ex->respond(FakeResponse::json(200, QJsonObject{}));
    });
    m_backend.on("GET", QStringLiteral("/api/v1/user/identities"), [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        // Only phone sign-in exists here: the phone is the one bound identity.
        const QStringList providers =
            ex->request().query.allQueryItemValues(QStringLiteral("provider"), QUrl::FullyDecoded);
        QJsonArray identities;
        if (providers.isEmpty() || providers.contains(QStringLiteral("phone")))
            identities.append(QJsonObject{{QStringLiteral("provider"), QStringLiteral("phone")},
                                          {QStringLiteral("identifier"), *phone}});
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("identities"), identities}}));
    });
}

// --- device bindings -----------------------------------------------------------

void DevApi::installDeviceBindingRoutes()
{
    const QString bindings = QStringLiteral("/api/v1/device-bindings");
    m_backend.on("GET", bindings, [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        ex->respond(FakeResponse::json(200, m_store->user(*phone).deviceBindings));
    });
    m_backend.on("POST", bindings, [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        const QString key = body->value(QStringLiteral("device_mac")).toString();
        if (key.isEmpty()) {
            ex->respond(badRequest(QStringLiteral("device_mac is required")));
            return;
        }
        QJsonObject binding;
        binding.insert(QStringLiteral("id"), m_store->newId(QStringLiteral("b")));
        for (const char* field : {"device_mac", "device_name", "device_uuid", "remark"})
            binding.insert(QLatin1String(field), body->value(QLatin1String(field)).toString());
        for (const char* field : {"vid", "pid"})
            binding.insert(QLatin1String(field), body->value(QLatin1String(field)).toInteger());
        binding.insert(QStringLiteral("created_at"), isoNow());
        m_store->user(*phone).deviceBindings.append(binding);
        m_store->save();
        ex->respond(FakeResponse::json(200, binding));
    });
    m_backend.on("*", bindings + QStringLiteral("/*"), [this, bindings](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const QString id = QUrl::fromPercentEncoding(ex->request().path.mid(bindings.size() + 1).toUtf8());
        QJsonArray& list = m_store->user(*phone).deviceBindings;
        qsizetype at = -1;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).toObject().value(QStringLiteral("id")).toString() == id)
                at = i;
        }
        if (at < 0) {
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("绑定不存在")));
            return;
        }
        const QByteArray method = ex->request().method;
        if (method == "PUT") {
            const auto body = jsonBody(ex);
            if (!body)
                return;
            QJsonObject binding = list.at(at).toObject();
            binding.insert(QStringLiteral("remark"), body->value(QStringLiteral("remark")).toString());
            list.replace(at, binding);
            m_store->save();
            ex->respond(FakeResponse::json(200, binding));
        } else if (method == "DELETE") {
            list.removeAt(at);
            m_store->save();
            ex->respond(FakeResponse::json(200, QJsonObject{}));
        } else {
            ex->respond(FakeResponse::error(405, QStringLiteral("invalid_request_error"), QStringLiteral("method not allowed")));
        }
    });
}

// --- price list, orders and store receipts ----------------------------------------

namespace {
QJsonObject packageById(const QJsonArray& packages, const QString& id)
{
    for (const QJsonValue& v : packages) {
        if (v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject();
    }
    return {};
}

qsizetype orderIndex(const QJsonArray& orders, const char* key, const QString& value)
{
    for (qsizetype i = 0; i < orders.size(); ++i) {
        if (orders.at(i).toObject().value(QLatin1String(key)).toString() == value)
            return i;
    }
    return -1;
}

// What the client sees of an order (the backend's own keys start with "_").
QJsonObject publicOrder(QJsonObject order)
{
    for (const QString& key : order.keys()) {
        if (key.startsWith(QLatin1Char('_')))
            order.remove(key);
    }
    return order;
}
} // namespace

void DevApi::installOrderRoutes()
{
    const QString orders = QStringLiteral("/api/v1/orders");
    m_backend.on("GET", QStringLiteral("/api/v1/config/pricing/packages"), [this](const Ex& ex) {
        ex->respond(FakeResponse::json(200, m_catalog.value(QStringLiteral("pricing_packages")).toArray()));
    });
    m_backend.on("POST", orders, [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        const QJsonArray items = body->value(QStringLiteral("items")).toArray();
        const QJsonObject item = items.isEmpty() ? QJsonObject{} : items.first().toObject();
        const QJsonObject package = packageById(m_catalog.value(QStringLiteral("pricing_packages")).toArray(),
                                                item.value(QStringLiteral("product_id")).toString());
        if (items.size() != 1 || item.value(QStringLiteral("product_type")) != QLatin1String("dubbing_package") ||
            package.isEmpty()) {
            ex->respond(badRequest(QStringLiteral("商品不存在")));
            return;
        }
        const QString id = m_store->newId(QStringLiteral("o"));
        const qint64 fee = package.value(QStringLiteral("iap_price")).toInteger();
        const QJsonObject line{{QStringLiteral("id"), id + QStringLiteral("-1")},
                               {QStringLiteral("product_type"), QStringLiteral("dubbing_package")},
                               {QStringLiteral("product_name"), package.value(QStringLiteral("name"))},
                               {QStringLiteral("quantity"), 1},
                               {QStringLiteral("unit_price"), fee},
                               {QStringLiteral("subtotal"), fee},
                               {QStringLiteral("item_status"), QStringLiteral("pending")}};
        const QJsonObject order{
            {QStringLiteral("id"), id},
            {QStringLiteral("trade_no"),
             QStringLiteral("T%1%2").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")), id)},
            {QStringLiteral("order_type"), QStringLiteral("purchase")},
            {QStringLiteral("order_status"), QStringLiteral("pending")},
            {QStringLiteral("total_fee"), fee},
            {QStringLiteral("fee_type"), QStringLiteral("CNY")},
            {QStringLiteral("pay_method"), QString()},
            {QStringLiteral("payment_at"), QJsonValue::Null},
            {QStringLiteral("created_at"), isoNow()},
            {QStringLiteral("items"), QJsonArray{line}},
            {QStringLiteral("_package_id"), package.value(QStringLiteral("id"))},
            {QStringLiteral("_iap_product_id"), package.value(QStringLiteral("iap_product_id"))}};
        m_store->user(*phone).orders.prepend(order);
        m_store->save();
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("id"), id},
                                                        {QStringLiteral("trade_no"), order.value(QStringLiteral("trade_no"))},
                                                        {QStringLiteral("order_status"), QStringLiteral("pending")},
                                                        {QStringLiteral("total_fee"), fee}}));
    });
    // One route, two readings: "id" looks one order up; otherwise the records
    // of the statuses asked for, paged, the sample records after the user's own.
    m_backend.on("GET", orders, [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const QUrlQuery& query = ex->request().query;
        const QJsonArray& own = m_store->user(*phone).orders;
        if (query.hasQueryItem(QStringLiteral("id"))) {
            const qsizetype at = orderIndex(own, "id", queryText(query, "id"));
            const QJsonArray found = at < 0 ? QJsonArray{} : QJsonArray{publicOrder(own.at(at).toObject())};
            ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("data"), found}}));
            return;
        }
        const QStringList statuses = query.allQueryItemValues(QStringLiteral("status"), QUrl::FullyDecoded);
        QJsonArray items;
        auto add = [&](const QJsonArray& list) {
            for (const QJsonValue& v : list) {
                if (statuses.isEmpty() || statuses.contains(v.toObject().value(QStringLiteral("order_status")).toString()))
                    items.append(publicOrder(v.toObject()));
            }
        };
        add(own);
        add(m_catalog.value(QStringLiteral("sample_orders")).toArray());
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });
    // Credits an order when the store's signed transaction is genuine and names
    // that order and its package's store product. Verifying the same
    // transaction again is a success; a paid order with another transaction
    // is a conflict.
    m_backend.on("POST", QStringLiteral("/api/v1/payments/apple/verify"), [this](const Ex& ex) {
        const auto phone = authorize(ex);
        if (!phone)
            return;
        const auto body = jsonBody(ex);
        if (!body)
            return;
        DevUser& user = m_store->user(*phone);
        const qsizetype at = orderIndex(user.orders, "trade_no", body->value(QStringLiteral("trade_no")).toString());
        if (at < 0) {
            ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("订单不存在")));
            return;
        }
        const auto claims = readStoreTransaction(body->value(QStringLiteral("signed_transaction")).toString(),
                                                 m_options.storeSigningKey);
        QJsonObject order = user.orders.at(at).toObject();
        if (!claims || claims->appAccountToken != order.value(QStringLiteral("id")).toString() ||
            claims->productId != order.value(QStringLiteral("_iap_product_id")).toString()) {
            ex->respond(badRequest(QStringLiteral("交易凭证无效")));
            return;
        }
        if (order.value(QStringLiteral("order_status")) != QLatin1String("pending")) {
            if (order.value(QStringLiteral("_transaction_id")).toString() == claims->transactionId)
                ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}}));
            else
                ex->respond(FakeResponse::error(409, QStringLiteral("conflict_error"), QStringLiteral("订单已支付")));
            return;
        }
        const QString now = isoNow();
        order.insert(QStringLiteral("order_status"), QStringLiteral("paid"));
        order.insert(QStringLiteral("pay_method"), QStringLiteral("apple_iap"));
        order.insert(QStringLiteral("payment_at"), now);
        order.insert(QStringLiteral("_transaction_id"), claims->transactionId);
        user.orders.replace(at, order);
        const QJsonObject package = packageById(m_catalog.value(QStringLiteral("pricing_packages")).toArray(),
                                                order.value(QStringLiteral("_package_id")).toString());
        const QString unit = package.value(QStringLiteral("valid_duration_unit")).toString(QStringLiteral("month"));
        const int length = package.value(QStringLiteral("valid_duration")).toInt();
        const QDateTime start = QDateTime::currentDateTimeUtc();
        const QDateTime expiry = unit == QLatin1String("day")    ? start.addDays(length)
                                 : unit == QLatin1String("year") ? start.addYears(length)
                                                                 : start.addMonths(length);
        user.packages.prepend(QJsonObject{{QStringLiteral("id"), m_store->newId(QStringLiteral("p"))},
                                          {QStringLiteral("price"), order.value(QStringLiteral("total_fee"))},
                                          {QStringLiteral("total_count"), package.value(QStringLiteral("count"))},
                                          {QStringLiteral("remain_count"), package.value(QStringLiteral("count"))},
                                          {QStringLiteral("start_at"), now},
                                          {QStringLiteral("expire_at"), expiry.toString(Qt::ISODateWithMs)},
                                          {QStringLiteral("status"), QStringLiteral("active")}});
        m_store->save();
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}}));
    });
}

// --- audio files ---------------------------------------------------------------

namespace {
// An audio file, or the part a "Range: bytes=a-b" header asks for (players
// seek with ranges).
FakeResponse audioFile(const FakeExchangePtr& ex, const QByteArray& bytes, const QByteArray& contentType)
{
    static const QRegularExpression range(QStringLiteral("^bytes=([0-9]*)-([0-9]*)$"));
    const auto m = range.match(QString::fromLatin1(ex->request().header("Range")).trimmed());
    const qint64 size = bytes.size();
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return FakeResponse{200, {}, true, {{"Content-Type", contentType}, {"Accept-Ranges", "bytes"}}, bytes};
    qint64 first = m.captured(1).toLongLong();
    qint64 last = m.captured(2).isEmpty() ? size - 1 : m.captured(2).toLongLong();
    if (m.captured(1).isEmpty()) { // the last N bytes
        first = qMax<qint64>(0, size - m.captured(2).toLongLong());
        last = size - 1;
    }
    last = qMin(last, size - 1);
    if (first >= size || first > last)
        return FakeResponse{416, {}, true, {{"Content-Range", "bytes */" + QByteArray::number(size)}}, {}};
    const QByteArray contentRange =
        "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(size);
    return FakeResponse{206, {}, true,
                        {{"Content-Type", contentType}, {"Accept-Ranges", "bytes"}, {"Content-Range", contentRange}},
                        bytes.mid(first, last - first + 1)};
}
} // namespace

void DevApi::rememberGenerated(const QString& name, const QByteArray& bytes)
{
    if (m_generated.size() >= kCacheEntries && !m_generated.contains(name))
        m_generated.clear(); // made again on demand
    m_generated.insert(name, bytes);
}

void DevApi::serveGenerated(const Ex& ex, const QString& name)
{
    QString extension;
    QByteArray contentType;
    const Pcm empty;
    encodeForDownload(empty, &extension, &contentType);
    ex->respond(audioFile(ex, m_generated.value(name), contentType));
}

// --- the user's dubbing packages and their consumption -----------------------

void DevApi::installAccountListRoutes()
{
    m_backend.on("GET", QStringLiteral("/api/v1/dubbing-packages"), [this](const Ex& ex) {
        if (!authorize(ex))
            return;
        const QJsonArray items = m_catalog.value(QStringLiteral("dubbing_packages")).toArray();
        ex->respond(FakeResponse::json(200, cursorPage(items, ex->request().query)));
    });
    m_backend.on("GET", QStringLiteral("/api/v1/dubbing-packages/consumptions"), [this](const Ex& ex) {
        if (!authorize(ex))
            return;
        const QUrlQuery& query = ex->request().query;
        const QString packageId = queryText(query, "user_package_id");
        QJsonArray items;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("dubbing_consumptions")).toArray()) {
            if (v.toObject().value(QStringLiteral("package_id")).toString() == packageId)
                items.append(v);
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });
}

void DevApi::installFileRoutes()
{
    m_backend.on("GET", QStringLiteral("/files/*"), [this](const Ex& ex) {
        const QString name = ex->request().path.mid(7);
        static const QRegularExpression speaker(QStringLiteral("^speaker-([0-9]+)\\.mp3$"));
        static const QRegularExpression music(QStringLiteral("^music-[A-Za-z0-9_-]+\\.mp3$"));
        static const QRegularExpression templ(QStringLiteral("^template-([A-Za-z0-9_-]+)\\.mp3$"));
        if (m_generated.contains(name)) {
            serveGenerated(ex, name);
            return;
        }
        // Pictures of banners and template categories, drawn in their catalogue colour.
        if (name.startsWith(QLatin1String("images/"))) {
            const QString path = QStringLiteral("/files/") + name;
            for (const char* list : {"banners", "template_categories"}) {
                for (const QJsonValue& v : m_catalog.value(QLatin1String(list)).toArray()) {
                    const QJsonObject o = v.toObject();
                    if (o.value(QStringLiteral("image_url")).toString() != path)
                        continue;
                    const bool banner = QLatin1String(list) == QLatin1String("banners");
                    const quint32 color = o.value(QStringLiteral("color")).toString().mid(1).toUInt(nullptr, 16);
                    ex->respond(FakeResponse{200, {}, true, {{"Content-Type", "image/png"}},
                                             banner ? gradientPng(750, 422, color) : gradientPng(96, 96, color)});
                    return;
                }
            }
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
            rememberGenerated(name, encodeForDownload(*musicFor(ex->request().path), &extension, &contentType));
            serveGenerated(ex, name);
            return;
        }
        if (const auto m = speaker.match(name); m.hasMatch()) {
            const qint64 id = m.captured(1).toLongLong();
            QString text;
            for (const QJsonValue& s : m_catalog.value(QStringLiteral("speakers")).toArray()) {
                if (s.toObject().value(QStringLiteral("id")).toInteger() == id)
                    text = QStringLiteral("大家好，我是%1。%2。").arg(s.toObject().value(QStringLiteral("name")).toString(),
                                                                 s.toObject().value(QStringLiteral("des")).toString());
            }
            if (text.isEmpty()) {
                ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error")));
                return;
            }
            m_synth->speak(text, voiceOf(id), [this, ex, name](Pcm pcm) {
                QString ext;
                QByteArray type;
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
            if (param.isEmpty()) {
                ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error")));
                return;
            }
            const auto music = musicFor(param.value(QStringLiteral("bgm_url")).toString());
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
        const QByteArray type = name.endsWith(QLatin1String(".mp3")) ? "audio/mpeg" : "audio/ogg";
        ex->respond(audioFile(ex, *stored, type));
    });
}

} // namespace vemora::devbackend
