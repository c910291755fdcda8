#pragma once

// The application's API, served by a FakeBackend: sign-in with a fixed SMS
// code and rotating tokens, settings, speakers, music, templates, synthesis
// and music analysis as event streams, the streamed mix preview, export to a
// downloadable work, each user's works and drafts, and the package price list
// with orders, their lookup, store receipt verification and order records.
//
// The development backend program serves it, and tests install it on their
// own FakeBackend; a test's own routes, added later, win over these:
//
//   FakeBackend backend;
//   DevApi api(backend, {.eventIntervalMs = 5});
//   backend.onJson("GET", "/api/v1/config/settings", 500, {});   // overrides
//
// Its routes are written by group: sign-in here, the others in dev_api_*.cpp
// (catalog, music, dubbing, account, orders, files); dev_api_support.h holds
// what they share.
//
// It answers only its own host names and reads only JSON sent as
// application/json (the object storage takes its multipart form), so that a
// web page in the developer's browser cannot use it.

#include "fake_backend/fake_backend.h"
#include "store_transaction.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace vemora::devbackend {

class DevStore;
struct DevUser;
struct DevWork;
class SpeechSynth;
struct Pcm;

struct DevApiOptions {
    QString smsCode = QStringLiteral("123456");
    int accessTtlSeconds = 15 * 60;
    int refreshTtlSeconds = 30 * 24 * 3600;
    QString dataDir;                        // empty: memory only (uploaded music in a temporary folder)
    qint64 maxBodyBytes = 16 * 1024 * 1024; // larger bodies get a 413
    int requestLogLimit = 1000;             // requests kept in the backend's log
    qint64 requestLogBytes = 4 * 1024 * 1024; // of heads and bodies in that log
    int idleConnectionMs = 30000;           // a silent connection is closed after this
    int requestHeadMs = 10000;              // a request head must arrive within this
    int maxConnections = 256;               // connections held at once
    qint64 spoolBodyBytes = 256 * 1024;     // larger bodies go to a file as they arrive
    int eventIntervalMs = 250;             // pace of progress events and streamed audio
    // Audio kept for mixing and export, the oldest dropped first (the newest
    // synthesis and analysis always stay): of syntheses, and of music.
    qint64 synthesisCacheBytes = 192 * 1024 * 1024;
    qint64 musicCacheBytes = 64 * 1024 * 1024;
    // What one user may keep: drafts (unsaved works included), finished
    // works, and the bytes of their settings and texts in the state.
    int maxDrafts = 100;
    int maxWorks = 500;
    qint64 maxWorkBytesPerUser = 8 * 1024 * 1024;
    bool useEspeak = true;
    // The key store transactions are signed with (the scripted test store's by default).
    QByteArray storeSigningKey = testStoreSigningKey();
};

class DevApi : public QObject {
    Q_OBJECT
public:
    explicit DevApi(vemora::test::FakeBackend& backend, DevApiOptions options = {}, QObject* parent = nullptr);
    ~DevApi() override;

    // Empty when the data folder was read (or none was given).
    QString loadError() const { return m_loadError; }
    const DevApiOptions& options() const { return m_options; }
    bool speaksWithEspeak() const;

signals:
    void smsCodeSent(const QString& phone, const QString& code);

private:
    struct TtsEntry;
    struct BgmEntry;
    // A signed storage form: whose it is, what it allows, and whether a file was stored with it.
    struct UploadGrant {
        QString phone;
        QString policy;
        QString signature;
        QDateTime expiresAt;
        bool stored = false;
    };
    using Ex = vemora::test::FakeExchangePtr;

    void installRoutes();
    void installCatalogRoutes();
    void installMusicRoutes();
    void installAuthRoutes();
    void installDubbingRoutes();
    void installWorkRoutes();
    void installProfileRoutes();
    void installDeviceBindingRoutes();
    void installOrderRoutes();
    void installFileRoutes();
    void installAccountListRoutes();

    // Answers 400 itself when the body is not a JSON object.
    std::optional<QJsonObject> jsonBody(const Ex& ex) const;
    // Who signed the request: the phone and the session of its access token.
    struct Caller {
        QString phone;
        QString session;
    };
    // The signed-in caller, or a 401 answered (nothing when `required` is false and no token came).
    std::optional<Caller> caller(const Ex& ex, bool required = true) const;
    // The signed-in phone, as caller() finds it.
    std::optional<QString> authorize(const Ex& ex, bool required = true) const;
    // A route of a signed-in user: the handler runs with the phone once authorize() found it
    // (and, for the JSON form, then with the body once jsonBody() read it); otherwise the
    // 401 (or 400) is the answer.
    using AuthorizedHandler = std::function<void(const Ex& ex, const QString& phone)>;
    using AuthorizedJsonHandler = std::function<void(const Ex& ex, const QString& phone, const QJsonObject& body)>;
    void onAuthorized(const QByteArray& method, const QString& path, AuthorizedHandler handler);
    void onAuthorizedJson(const QByteArray& method, const QString& path, AuthorizedJsonHandler handler);
    // Access tokens name their session: they end with it (at sign-out).
    QString issueAccessToken(const QString& phone, const QString& session) const;
    // A new pair for the session (empty: a new session, as at sign-in).
    QJsonObject issueTokens(const QString& phone, QString session = {});
    QString absolute(const QString& path) const;
    // Refuses a request before its body is read: a body other than JSON (or the storage's form).
    std::optional<vemora::test::FakeResponse> admission(const vemora::test::RecordedRequest& head) const;
    // Where the object of a storage key lives; empty for a key this backend never hands out.
    QString objectFile(const QString& key) const;
    void dropExpiredUploadGrants();

    QJsonObject speakerJson(const QJsonObject& speaker) const;
    QJsonObject musicJson(const QJsonObject& track) const;
    QJsonObject templateJson(const QJsonObject& item) const;
    QJsonObject workJson(const struct DevWork& work) const;
    std::shared_ptr<const Pcm> musicFor(const QString& url);
    // Drops expired syntheses and analyses, then the oldest while over their budgets.
    void trimAudioCaches();
    // Whether `user` may keep `next` in place of `replaced` (null: a new
    // one); answers 422 storage_limit_exceeded itself (the limit in words)
    // when not. A change that does not add to what is over a limit always may.
    bool withinQuota(const Ex& ex, const DevUser& user, const DevWork* replaced, const DevWork& next);
    QString voiceOf(qint64 speakerId) const;

    void serveGenerated(const Ex& ex, const QString& name);
    void rememberGenerated(const QString& name, const QByteArray& bytes);

    vemora::test::FakeBackend& m_backend;
    DevApiOptions m_options;
    QString m_loadError;
    QJsonObject m_catalog;
    std::unique_ptr<DevStore> m_store;
    SpeechSynth* m_synth = nullptr;
    QHash<QString, std::shared_ptr<TtsEntry>> m_tts;
    QHash<QString, std::shared_ptr<BgmEntry>> m_bgm;
    std::unique_ptr<QTemporaryDir> m_scratch; // uploads and stored music when there is no data folder
    QString m_objectDir;
    QHash<QString, UploadGrant> m_uploadGrants; // by storage key
    struct CachedMusic {
        std::shared_ptr<const Pcm> pcm;
        qint64 serial = 0;
    };
    QHash<QString, CachedMusic> m_musicPcm; // generated tracks by address path
    qint64 m_cacheSerial = 0;               // the age of cache entries: higher is newer
    QHash<QString, QByteArray> m_generated; // sample and template audio, made on first request
    qint64 m_nextStreamId = 1;
};

} // namespace vemora::devbackend
