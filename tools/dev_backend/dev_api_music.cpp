// DevApi: the music library, each user's own tracks, upload signing and the
// object storage the signed form is posted to.
//
// A user sees, plays and deletes only their own tracks. A storage key holds a
// random part, so that a stored file's address cannot be guessed, and the
// form handed out for a key is that user's and that key's alone: it stores
// one file, within its hour, and only its signer can register what it stored.
#include "dev_api_support.h"

#include "dev_store.h"
#include "fake_backend/music_routes.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>

namespace vemora::devbackend {

using namespace vemora::test;

namespace {

// Track addresses are this prefix followed by the storage key, and the download route cuts it off
// again to get the key back.
const QString kObjectPath = QStringLiteral("/oss/objects/");
constexpr int kUploadGrantSeconds = 3600;
constexpr int kOpenGrantsPerUser = 20;

// A JSON document is wrapped around an array here to borrow its escaping, and the two brackets are
// then cut off: the array ["a"] leaves "a" with its quotes.
QByteArray jsonString(const QString& s)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Code and message go into the XML unescaped, so callers must pass fixed text without markup
// characters, as those here do.
FakeResponse storageError(int status, const QByteArray& code, const QByteArray& message)
{
    return FakeResponse::text(status, "<Error><Code>" + code + "</Code><Message>" + message + "</Message></Error>",
                              "application/xml");
}

// The type follows the extension that signing copied from the requested file name into the key.
// Unknown extensions, such as the fallback "bin", are sent as plain bytes.
QByteArray audioType(const QString& key)
{
    const QString lower = key.toLower();
    if (lower.endsWith(QLatin1String(".mp3")))
        return "audio/mpeg";
    if (lower.endsWith(QLatin1String(".wav")))
        return "audio/wav";
    if (lower.endsWith(QLatin1String(".ogg")))
        return "audio/ogg";
    if (lower.endsWith(QLatin1String(".flac")))
        return "audio/flac";
    if (lower.endsWith(QLatin1String(".m4a")) || lower.endsWith(QLatin1String(".aac")))
        return "audio/mp4";
    return "application/octet-stream";
}

} // namespace

QString DevApi::objectFile(const QString& key) const
{
    // Only keys of the shape the signing hands out reach the disk.
    static const QRegularExpression issued(QStringLiteral("^user-bgm/u[0-9a-f]{12}/[0-9a-f]{32}\\.[a-z0-9]{1,5}$"));
    // The 12 digits are the shortened owner hash and the 32 are 16 random bytes in hexadecimal. A
    // change to the key built during signing must be made here too, or the new keys are refused.
    // Any other key gives an empty path, which a caller with a key from outside must check.
    if (!issued.match(key).hasMatch())
        return {};
    // Slashes become underscores, so all objects lie in one directory and no subdirectories have
    // to be made.
    return m_objectDir + QLatin1Char('/') + QString(key).replace(QLatin1Char('/'), QLatin1Char('_'));
}

// No timer runs this: signing, registration and the storage post each call it before they look at
// the grants.
void DevApi::dropExpiredUploadGrants()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_uploadGrants.removeIf([&](const auto& entry) {
        if (entry.value().expiresAt > now)
            return false;
        // Registration takes the grant out of the map, so a file that belongs to a registered
        // track is not reached here.
        if (entry.value().stored) // stored but never registered
            QFile::remove(objectFile(entry.key()));
        return true;
    });
}

// An upload takes three requests in order: signing creates a grant, the storage post marks it
// stored, and registration uses it up and adds the track. Each step relies on the state the one
// before left in the grant.
void DevApi::installMusicRoutes()
{
    m_backend.on("GET", QStringLiteral("/api/v1/bgm/categories"), [this](const Ex& ex) {
        ex->respond(FakeResponse::json(200, m_catalog.value(QStringLiteral("music_categories")).toArray()));
    });
    m_backend.on("GET", QStringLiteral("/api/v1/bgm"), [this](const Ex& ex) {
        const QUrlQuery& query = ex->request().query;
        // The mere presence of a keyword switches from category to search, and the category is
        // then ignored. An empty keyword is contained in every name and so lists all tracks.
        const bool search = query.hasQueryItem(QStringLiteral("keyword"));
        const QString keyword = queryText(query, "keyword");
        const QString category = queryText(query, "category_id");
        QJsonArray items;
        for (const QJsonValue& v : m_catalog.value(QStringLiteral("music")).toArray()) {
            const QJsonObject track = v.toObject();
            if (search ? track.value(QStringLiteral("name")).toString().contains(keyword, Qt::CaseInsensitive)
                       : track.value(QStringLiteral("category_id")).toString() == category)
                items.append(musicJson(track));
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });

    // Tracks are stored with their key only. The full address is built for each answer, so it
    // follows the address the server currently has.
    auto trackJson = [this](const QJsonObject& track) {
        return QJsonObject{
            {QStringLiteral("id"), track.value(QStringLiteral("id"))},
            {QStringLiteral("name"), track.value(QStringLiteral("name"))},
            {QStringLiteral("audio_url"), absolute(kObjectPath + track.value(QStringLiteral("audio_key")).toString())}};
    };
    onAuthorized("GET", QStringLiteral("/api/v1/user-bgm"), [this, trackJson](const Ex& ex, const QString& phone) {
        const QString keyword = queryText(ex->request().query, "keyword");
        QJsonArray items;
        for (const QJsonValue& v : std::as_const(m_store->user(phone).music)) {
            if (matchesKeyword(v.toObject(), keyword, {"name"}))
                items.append(trackJson(v.toObject()));
        }
        ex->respond(FakeResponse::json(200, cursorPage(items, ex->request().query)));
    });
    onAuthorized("DELETE", QStringLiteral("/api/v1/user-bgm/*"), [this](const Ex& ex, const QString& phone) {
        const QString id = ex->request().path.mid(QStringLiteral("/api/v1/user-bgm/").size());
        // The array is a reference into the store, so the removal below is what gets saved.
        QJsonArray& music = m_store->user(phone).music;
        for (qsizetype i = 0; i < music.size(); ++i) {
            if (music.at(i).toObject().value(QStringLiteral("id")).toString() == id) {
                music.removeAt(i);
                m_store->save(phone);
                ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("success"), true}}));
                return;
            }
        }
        // Another user's track is as unknown as one that never was.
        ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("音乐不存在")));
    });

    // The answer is written by hand so that "form_fields" keeps its order.
    onAuthorizedJson(
        "POST", QStringLiteral("/api/v1/upload/sign"),
        [this](const Ex& ex, const QString& phone, const QJsonObject& body) {
            // Expired grants go first, so that they do not count towards the user's limit.
            dropExpiredUploadGrants();
            // At most a few open forms per user: the oldest unused one goes.
            QList<QString> open;
            // Grants with a stored file are left out, so a finished upload that awaits
            // registration is not pushed out by new forms. The keys are collected first because
            // removing entries during the walk would upset the iterator.
            for (auto it = m_uploadGrants.cbegin(); it != m_uploadGrants.cend(); ++it) {
                if (it->phone == phone && !it->stored)
                    open.append(it.key());
            }
            // All grants live equally long, so the one that expires first is the oldest.
            std::sort(open.begin(), open.end(), [this](const QString& a, const QString& b) {
                return m_uploadGrants.value(a).expiresAt < m_uploadGrants.value(b).expiresAt;
            });
            // One place is freed for the new form: with 20 open one is removed, with 22 three, and
            // with 19 none.
            for (qsizetype i = 0; i + kOpenGrantsPerUser <= open.size(); ++i)
                m_uploadGrants.remove(open.at(i));

            // Only a short plain extension of the requested name goes into the key.
            static const QRegularExpression plainExtension(QStringLiteral("\\.([A-Za-z0-9]{1,5})$"));
            // "song.MP3" gives "mp3" and "a.tar.gz" gives "gz"; a name without such an ending
            // gives "bin". Lower case is required, because objectFile accepts no capitals.
            const auto m = plainExtension.match(body.value(QStringLiteral("filename")).toString());
            const QString extension = m.hasMatch() ? m.captured(1).toLower() : QStringLiteral("bin");
            // The keyed hash gives a user the same folder each time without showing the phone
            // number in the address. A plain hash could be matched by trying out numbers.
            const QByteArray owner = QMessageAuthenticationCode::hash(phone.toUtf8(), m_store->signingKey(),
                                                                      QCryptographicHash::Sha256)
                                         .toHex();
            QByteArray random(16, Qt::Uninitialized);
            // The system generator draws on the operating system's secure source, which the
            // unguessable part of the key depends on.
            QRandomGenerator::system()->generate(random.begin(), random.end());
            const QString key = QStringLiteral("user-bgm/u%1/%2.%3")
                                    .arg(QString::fromLatin1(owner.left(12)), QString::fromLatin1(random.toHex()),
                                         extension);
            // One moment serves the policy, the grant and the answer, so the three agree on when
            // the form ends.
            const QDateTime expires = QDateTime::currentDateTimeUtc().addSecs(kUploadGrantSeconds);
            const QJsonObject conditions{
                {QStringLiteral("expiration"), expires.toString(Qt::ISODate)},
                {QStringLiteral("conditions"),
                 QJsonArray{QJsonObject{{QStringLiteral("key"), key}},
                            QJsonArray{QStringLiteral("content-length-range"), 0, m_options.maxBodyBytes}}}};
            const QByteArray policy = QJsonDocument(conditions).toJson(QJsonDocument::Compact).toBase64();
            // The prefix ties the signature to its purpose, as the same signing key is also used
            // to hash phone numbers.
            const QByteArray signature = QMessageAuthenticationCode::hash("upload-policy." + policy,
                                                                          m_store->signingKey(),
                                                                          QCryptographicHash::Sha256)
                                             .toBase64();
            // The grant keeps the exact policy and signature sent out. The storage route compares
            // the posted fields with these strings and does not parse the policy or compute the
            // signature again.
            m_uploadGrants.insert(
                key, UploadGrant{phone, QString::fromLatin1(policy), QString::fromLatin1(signature), expires, false});
            // A QJsonObject sorts its keys, so the order of the fields is held in a list and
            // written out as text.
            const QList<QPair<QString, QString>> fields{
                {QStringLiteral("policy"), QString::fromLatin1(policy)},
                {QStringLiteral("OSSAccessKeyId"), QStringLiteral("dev")},
                {QStringLiteral("success_action_status"), QStringLiteral("200")},
                {QStringLiteral("Signature"), QString::fromLatin1(signature)}};
            QByteArray formFields;
            // The comma is added only when something is already there, which avoids a leading one.
            for (const auto& [name, value] : fields)
                formFields += (formFields.isEmpty() ? "" : ",") + jsonString(name) + ":" + jsonString(value);
            const QByteArray answer = "{\"host\":" + jsonString(absolute(kStoragePath)) + ",\"key\":" + jsonString(key)
                                      + ",\"cdn_url\":" + jsonString(absolute(kObjectPath + key))
                                      + ",\"expire_at\":" + QByteArray::number(expires.toSecsSinceEpoch())
                                      + ",\"form_fields\":{" + formFields + "}}";
            ex->respond(FakeResponse::text(200, answer, "application/json"));
        });

    // The registration of a stored file: only by the user it was signed for.
    onAuthorizedJson("POST", QStringLiteral("/api/v1/user-bgm"),
                     [this, trackJson](const Ex& ex, const QString& phone, const QJsonObject& body) {
                         // A grant past its hour is removed before the lookup, together with its
                         // file, so it can no longer be registered.
                         dropExpiredUploadGrants();
                         const QString key = body.value(QStringLiteral("audio_key")).toString();
                         const auto grant = m_uploadGrants.constFind(key);
                         // An unknown key, another user's key and a form that was never posted get
                         // the same answer.
                         if (grant == m_uploadGrants.cend() || grant->phone != phone || !grant->stored) {
                             ex->respond(badRequest(QStringLiteral("音频不存在，请重新上传")));
                             return;
                         }
                         // An upload can be registered once. Erasing the grant also puts the file
                         // out of reach of the expiry cleanup, which would otherwise delete it
                         // within the hour.
                         m_uploadGrants.erase(grant);
                         const QJsonObject track{
                             {QStringLiteral("id"), m_store->newId(QStringLiteral("ub"))},
                             {QStringLiteral("name"), body.value(QStringLiteral("name")).toString()},
                             {QStringLiteral("audio_key"), key}};
                         m_store->user(phone).music.prepend(track);
                         m_store->save(phone);
                         ex->respond(FakeResponse::json(200, trackJson(track)));
                     });

    // The object storage: a form with a signed key, and the stored files.
    m_backend.on("POST", kStoragePath, [this](const Ex& ex) {
        const RecordedRequest& request = ex->request();
        // A large form was written to a file as it arrived: read it in place.
        QByteArray form = request.body;
        uchar* mapped = nullptr;
        // The guard unmaps on every way out, including the early error returns. It captures the
        // pointer by reference because the mapping is made later.
        const auto unmap = qScopeGuard([&] {
            if (mapped)
                request.bodyFile->unmap(mapped);
        });
        // An empty file cannot be mapped, so it falls back to the request's body.
        if (request.bodyFile && request.bodyFile->size() > 0) {
            mapped = request.bodyFile->map(0, request.bodyFile->size());
            if (!mapped) {
                ex->respond(storageError(500, "InternalError", "the form cannot be read"));
                return;
            }
            // This is a view of the mapped file and not a copy, so a large upload is not read into
            // memory. It must not be used once the guard has unmapped the file.
            form = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), request.bodyFile->size());
        }
        const auto parts = parseFormParts(request.header("Content-Type"), form);
        if (!parts) {
            ex->respond(storageError(400, "MalformedPOSTRequest", "not a form"));
            return;
        }
        QHash<QString, QString> fields;
        const FormPart* file = nullptr;
        for (const FormPart& part : *parts) {
            // The parts refer to the form by offset and size. Of several file parts the last one
            // counts. Text fields over 4096 bytes are skipped, and if one of them was the key,
            // policy or signature, the form is refused below.
            if (part.isFile && part.name == QLatin1String("file"))
                file = &part;
            else if (!part.isFile && part.size <= 4096)
                fields.insert(part.name, QString::fromUtf8(form.mid(part.offset, part.size)));
        }
        // The cleanup must come before the lookup, since it removes entries and could invalidate
        // the iterator used to the end of this handler.
        dropExpiredUploadGrants();
        const auto grant = m_uploadGrants.find(fields.value(QStringLiteral("key")));
        // A grant that already holds a file is refused, so posting the same form twice cannot
        // overwrite the first upload.
        const bool signedForm = grant != m_uploadGrants.end() && !grant->stored
                                && fields.value(QStringLiteral("policy")) == grant->policy
                                && fields.value(QStringLiteral("Signature")) == grant->signature;
        if (!signedForm) {
            ex->respond(storageError(403, "AccessDenied", "Invalid according to Policy"));
            return;
        }
        // The grant stays unused here, so the client can post the same form again with a file.
        if (!file) {
            ex->respond(storageError(400, "InvalidArgument", "the form holds no file"));
            return;
        }
        // QSaveFile writes to a temporary file and puts it in place on commit. A short or failed
        // write therefore leaves no partial object under the key.
        QSaveFile object(objectFile(grant.key()));
        if (!object.open(QIODevice::WriteOnly)
            || object.write(form.constData() + file->offset, file->size) != file->size || !object.commit()) {
            ex->respond(storageError(500, "InternalError", "the file cannot be stored"));
            return;
        }
        // Set only after the commit, because this flag is what lets the user register the file.
        grant->stored = true;
        // The status is the 200 that the signed form fields announce as success_action_status.
        ex->respond(FakeResponse::text(200, QByteArray()));
    });
    m_backend.on("GET", kObjectPath + QLatin1Char('*'), [this](const Ex& ex) {
        const QString key = ex->request().path.mid(kObjectPath.size());
        const QString path = objectFile(key);
        QFile file(path);
        // A key of the wrong shape has an empty path and is answered like a file that does not
        // exist.
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            ex->respond(storageError(404, "NoSuchKey", "The specified key does not exist."));
            return;
        }
        ex->respond(FakeResponse::text(200, file.readAll(), audioType(key)));
    });
}

} // namespace vemora::devbackend
