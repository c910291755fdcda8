/*
 * Serves a development HTTP API on top of a FakeBackend, with users, sessions and refresh grants
 * kept in a DevStore. The constructor prepares the catalogue, store and folders, passes limits and
 * an admission check to the backend, and installs the routes last. Route handlers read bodies
 * through jsonBody() and identify the user through caller(); both answer the request themselves
 * when they fail, so a handler then simply returns. Sign-in issues a signed access token and a
 * stored refresh grant that share one session id, which is what a later refresh carries on and a
 * logout ends.
 */
#include "dev_api.h"

#include "dev_api_support.h"
#include "dev_audio.h"
#include "dev_store.h"
#include "fake_backend/dubbing_routes.h"

#include <QCryptographicHash>
#include <QDir>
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

// ---------------------------------------------------------------------------

DevApi::DevApi(FakeBackend& backend, DevApiOptions options, QObject* parent)
    : QObject(parent), m_backend(backend), m_options(std::move(options)),
      m_store(std::make_unique<DevStore>(m_options.dataDir)), m_synth(new SpeechSynth(m_options.useEspeak, this))
{
    // Has to come before the catalogue is opened, because the ":/" path does not resolve until the
    // resource is registered.
    initDevBackendResources();
    QFile catalog(QStringLiteral(":/dev_backend/catalog.json"));
    // Neither a failed open nor bad JSON stops construction: a null document's object() is empty,
    // so the catalogue is then just empty.
    if (catalog.open(QIODevice::ReadOnly))
        m_catalog = QJsonDocument::fromJson(catalog.readAll()).object();
    m_store->load(&m_loadError);
    // Uploads are written to disk as they arrive, and stored music stays there.
    QString root = m_options.dataDir;
    if (root.isEmpty()) {
        // QTemporaryDir removes its folder when destroyed, so it is held as a member to keep the
        // files for as long as this object lives.
        m_scratch = std::make_unique<QTemporaryDir>();
        root = m_scratch->path();
    }
    m_objectDir = root + QStringLiteral("/objects");
    QDir().mkpath(m_objectDir);
    // Created before setBodySpooling() below names this folder as the place for incoming bodies.
    QDir().mkpath(root + QStringLiteral("/incoming"));
    m_backend.setMaxBodySize(m_options.maxBodyBytes);
    m_backend.setRequestLogLimit(m_options.requestLogLimit);
    m_backend.setRequestLogByteLimit(m_options.requestLogBytes);
    m_backend.setIdleConnectionLimit(m_options.idleConnectionMs);
    m_backend.setRequestHeadTimeLimit(m_options.requestHeadMs);
    m_backend.setConnectionLimit(m_options.maxConnections);
    m_backend.setBodySpooling(m_options.spoolBodyBytes, root + QStringLiteral("/incoming"));
    m_backend.setAdmission([this](const RecordedRequest& head) { return admission(head); });
    installRoutes();
}

DevApi::~DevApi()
{
    // The backend may outlive this API: what it calls here goes with it.
    m_backend.setAdmission({});
    m_backend.setBodySpooling(-1, {});
}

// Judges a request by its head alone. An empty result lets it through; a response is the refusal
// to send.
std::optional<FakeResponse> DevApi::admission(const RecordedRequest& head) const
{
    // A chunked body announces no length, so the presence of Transfer-Encoding counts as a body
    // too. A missing Content-Length converts to 0, which means no body.
    const bool hasBody = head.hasHeader("Transfer-Encoding") || head.header("Content-Length").toLongLong() > 0;
    if (!hasBody)
        return std::nullopt;
    // A web page can send a form or plain text anywhere; only its own
    // scripts' same-origin requests can send JSON.
    const QByteArray type = head.header("Content-Type").split(';').first().trimmed().toLower();
    // Parameters and letter case are already gone from the type, so "Application/JSON;
    // charset=utf-8" matches here.
    if (type == "application/json")
        return std::nullopt;
    // File upload is the one exception to JSON: form data is accepted only as a POST to the
    // storage path.
    if (head.method == "POST" && head.path == kStoragePath && type == "multipart/form-data")
        return std::nullopt;
    return FakeResponse::error(415, QStringLiteral("invalid_request_error"),
                               QStringLiteral("the body must be sent as application/json"));
}

bool DevApi::speaksWithEspeak() const { return m_synth->usesEspeak(); }

QString DevApi::absolute(const QString& path) const { return m_backend.baseUrl() + path; }

// An empty result means the request has already been answered with an error, so callers must
// return without responding again.
std::optional<QJsonObject> DevApi::jsonBody(const Ex& ex) const
{
    const RecordedRequest& request = ex->request();
    QByteArray raw = request.body;
    // A body spooled to disk is read from its file, rewound first because the position may be
    // anywhere after writing or an earlier read.
    if (request.bodyFile && request.bodyFile->seek(0))
        raw = request.bodyFile->readAll();
    const QByteArray body = raw.trimmed();
    // An empty or blank body counts as an empty object, so routes without required fields can be
    // called with no body.
    if (body.isEmpty())
        return QJsonObject();
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Some clients send the JSON object as a JSON string.
    if (doc.isNull() && error.error == QJsonParseError::NoError)
        doc = {};
    // Broken text such as {"a": reports the parser's message, while valid JSON of another kind,
    // such as [1], gets the second message.
    if (!doc.isObject()) {
        ex->respond(badRequest(error.error != QJsonParseError::NoError
                                   ? QStringLiteral("malformed JSON: ") + error.errorString()
                                   : QStringLiteral("the body is not a JSON object")));
        return std::nullopt;
    }
    return doc.object();
}

QString DevApi::issueAccessToken(const QString& phone, const QString& session) const
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Issue time rounds down while expiry rounds up. At 10000300 ms with a lifetime of 900 s, iat
    // is 10000 and exp is 10001 + 900 = 10901, so the token lives 900.7 s rather than 899.7 s.
    const qint64 now = nowMs / 1000;
    // Whole seconds: rounded up, so that a token lives at least its full time.
    const qint64 expires = (nowMs + 999) / 1000 + m_options.accessTtlSeconds;
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    // The sid claim ties the token to a session that caller() looks up on every use. The random
    // jti makes two tokens differ even when issued for the same session within one second.
    const QByteArray payload = base64Url(QJsonDocument(QJsonObject{{QStringLiteral("sub"), phone},
                                                                   {QStringLiteral("iat"), now},
                                                                   {QStringLiteral("exp"), expires},
                                                                   {QStringLiteral("sid"), session},
                                                                   {QStringLiteral("jti"), randomToken().left(12)}})
                                             .toJson(QJsonDocument::Compact));
    // The signature covers the encoded header and payload joined by a dot; caller() recomputes it
    // over exactly that text, so both places must change together.
    const QByteArray signature = base64Url(
        QMessageAuthenticationCode::hash(header + '.' + payload, m_store->signingKey(), QCryptographicHash::Sha256));
    return QString::fromLatin1(header + '.' + payload + '.' + signature);
}

QJsonObject DevApi::issueTokens(const QString& phone, QString session)
{
    // Sign-in passes no session and gets a new one. The refresh route passes the session of its
    // grant, so renewed tokens keep the same sid.
    if (session.isEmpty())
        session = DevStore::newSessionId();
    const QString refresh = randomToken();
    m_store->grantRefresh(
        refresh, RefreshGrant{phone, QDateTime::currentDateTimeUtc().addSecs(m_options.refreshTtlSeconds), session});
    return {{QStringLiteral("access_token"), issueAccessToken(phone, session)},
            {QStringLiteral("refresh_token"), refresh}};
}

std::optional<QString> DevApi::authorize(const Ex& ex, bool required) const
{
    if (const auto who = caller(ex, required))
        return who->phone;
    return std::nullopt;
}

// An empty result has two meanings when the token is not required: no header leaves the request
// unanswered, but a bad or expired token is still answered with 401. Such callers must check
// isAnswered() before responding.
std::optional<DevApi::Caller> DevApi::caller(const Ex& ex, bool required) const
{
    const QByteArray header = ex->request().header("Authorization");
    if (header.isEmpty()) {
        if (required)
            ex->respond(FakeResponse::error(401, QStringLiteral("authentication_error"), QStringLiteral("请先登录")));
        return std::nullopt;
    }
    // A header of another scheme yields an empty list, fails the three-part test below and is
    // answered as an invalid token.
    const QList<QByteArray> parts = header.startsWith("Bearer ") ? header.mid(7).trimmed().split('.')
                                                                 : QList<QByteArray>{};
    bool valid = parts.size() == 3;
    QJsonObject payload;
    if (valid) {
        // Computed over the parts as received, not over decoded and re-encoded JSON, whose bytes
        // could differ.
        const QByteArray expected = base64Url(QMessageAuthenticationCode::hash(
            parts[0] + '.' + parts[1], m_store->signingKey(), QCryptographicHash::Sha256));
        valid = expected == parts[2];
        payload = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
        valid = valid && payload.value(QStringLiteral("sub")).isString();
    }
    // A token of a session that signed out (or of no session) no longer signs in.
    valid = valid && m_store->isSessionLive(payload.value(QStringLiteral("sid")).toString());
    if (!valid) {
        ex->respond(FakeResponse::error(401, QStringLiteral("auth_access_token_invalid"), QStringLiteral("登录状态异常")));
        return std::nullopt;
    }
    // Checked last, so the expired code is given only for a correctly signed token of a live
    // session. A missing exp reads as 0 and counts as expired, as does an exp equal to the current
    // second.
    if (payload.value(QStringLiteral("exp")).toInteger() <= QDateTime::currentSecsSinceEpoch()) {
        ex->respond(FakeResponse::error(401, QStringLiteral("auth_access_token_expired"), QStringLiteral("登录已过期")));
        return std::nullopt;
    }
    return Caller{payload.value(QStringLiteral("sub")).toString(), payload.value(QStringLiteral("sid")).toString()};
}

void DevApi::onAuthorized(const QByteArray& method, const QString& path, AuthorizedHandler handler)
{
    m_backend.on(method, path, [this, handler = std::move(handler)](const Ex& ex) {
        if (const auto phone = authorize(ex))
            handler(ex, *phone);
    });
}

void DevApi::onAuthorizedJson(const QByteArray& method, const QString& path, AuthorizedJsonHandler handler)
{
    // The token is checked before the body is parsed, so a request failing both gets the 401 and
    // not the JSON error.
    onAuthorized(method, path, [this, handler = std::move(handler)](const Ex& ex, const QString& phone) {
        if (const auto body = jsonBody(ex))
            handler(ex, phone, *body);
    });
}

// Runs at the end of the constructor, when the catalogue, store and folders that handlers may use
// are ready.
void DevApi::installRoutes()
{
    installCatalogRoutes();
    installMusicRoutes();
    installAuthRoutes();
    installDubbingRoutes();
    installWorkRoutes();
    installProfileRoutes();
    installDeviceBindingRoutes();
    installOrderRoutes();
    installFileRoutes();
    installAccountListRoutes();
}

// --- sign-in -------------------------------------------------------------------

void DevApi::installAuthRoutes()
{
    // Accepts eleven digits starting with 1 and then 3 to 9; a number starting with 12 or written
    // with +86 is refused. Being static, it is usable in the handlers below without a capture.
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
        // The code leaves only through this signal. It is the configured one, the same for every
        // phone, and login compares against that same option.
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
        // Asked before user(phone) touches the store, so that is_new_user describes the state
        // before this sign-in.
        const bool isNew = !m_store->hasUser(phone);
        m_store->user(phone);
        if (isNew)
            m_store->save(phone); // known as a user from now on, also after a restart
        QJsonObject answer = issueTokens(phone);
        answer.insert(QStringLiteral("is_new_user"), isNew);
        answer.insert(QStringLiteral("phone_binding_required"), false);
        ex->respond(FakeResponse::json(200, answer));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/auth/refresh-token"), [this](const Ex& ex) {
        const auto body = jsonBody(ex);
        if (!body)
            return;
        // The grant is taken before its expiry is examined. A successful answer carries a new
        // refresh token, which the client has to keep in place of the one it sent.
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
        // Phone and session come from the stored grant, never from the request body.
        ex->respond(FakeResponse::json(200, issueTokens(grant->phone, grant->session)));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/auth/bind-phone"), [this](const Ex& ex) {
        // The body is parsed only to reject malformed JSON; its content does not affect the
        // answer.
        if (!jsonBody(ex))
            return;
        // Phone sign-in never asks for a binding here.
        ex->respond(FakeResponse::error(422, QStringLiteral("auth_pending_token_invalid"),
                                        QStringLiteral("绑定凭证无效，请重新登录")));
    });
    m_backend.on("POST", QStringLiteral("/api/v1/auth/logout"), [this](const Ex& ex) {
        // Ends the session of the token only: the user's other sign-ins go on.
        if (const auto who = caller(ex, false))
            m_store->endSession(who->session);
        // Without a token, or after a session was ended, nothing has been sent yet and logout
        // succeeds. A rejected token was already answered by caller(), and a second response must
        // not follow.
        if (!ex->isAnswered())
            ex->respond(FakeResponse::json(200, QJsonObject{}));
    });
}

} // namespace vemora::devbackend
