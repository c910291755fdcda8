/*
 * Answers the HTTP requests of a music catalogue, of a user's own tracks and of a form-upload
 * storage, all backed by one shared library object. An upload runs through three requests: the
 * sign route issues a key and form fields, the storage route accepts a form that carries them and
 * keeps its bytes under the key, and the user-track route adds a track whose URL leads to the
 * object route. The handlers share the library by pointer, so what one request changes, or a test
 * sets in between, is seen by the next. Multipart bodies are first cut into offsets, then copied
 * into an upload record.
 */
#include "fake_backend/music_routes.h"

#include "fake_backend/dubbing_routes.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace vemora::test {

namespace {

// With `contains` the match is a substring in any letter case, otherwise it is exact. A missing or
// non-string field reads as empty text; an empty keyword matches every item.
QJsonArray filtered(const QJsonArray& items, const QString& key, const QString& value, bool contains)
{
    QJsonArray out;
    for (const QJsonValue& v : items) {
        const QString field = v.toObject().value(key).toString();
        if (contains ? field.contains(value, Qt::CaseInsensitive) : field == value)
            out.append(v);
    }
    return out;
}

// Percent sequences are decoded in full, so "a%20b" is compared as "a b". An absent key gives an
// empty string.
QString queryText(const QUrlQuery& query, const char* key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// A JSON document needs an array or object at its root, so the string is wrapped in an array and
// the brackets are cut off again: ["a"] becomes "a", with its quotes and escapes kept.
QByteArray jsonString(const QString& s)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray dispositionValue(const QByteArray& header, const QByteArray& name)
{
    // The parameter must follow the start or a semicolon; otherwise asking for name would also
    // find the tail of filename="a.mp3". An absent or unquoted value gives an empty result.
    const QRegularExpression re(QStringLiteral("(?:^|;)\\s*%1=\"([^\"]*)\"").arg(QString::fromLatin1(name)));
    const auto match = re.match(QString::fromUtf8(header));
    return match.hasMatch() ? match.captured(1).toUtf8() : QByteArray();
}

} // namespace

// Parts are returned as offsets into `body`, not as copies, so they are only meaningful with that
// same body. A malformed form gives nullopt, while a form that closes at once gives an empty list.
std::optional<QList<FormPart>> parseFormParts(const QByteArray& contentType, const QByteArray& body)
{
    const qsizetype at = contentType.indexOf("boundary=");
    if (!contentType.startsWith("multipart/form-data") || at < 0)
        return std::nullopt;
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    // Whatever stands before the first delimiter is skipped.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    QList<FormPart> parts;
    // At the top of each pass `pos` is at the first dash of a delimiter. Two more dashes after it
    // close the form, and that is the only successful way out.
    while (true) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return parts;
        pos += 2; // CRLF
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return std::nullopt;
        QByteArray disposition;
        FormPart part;
        // Splitting at the line feed leaves a carriage return on each line, which trimming
        // removes. Header names are compared in lower case, but the value is cut from the
        // untouched line, so a file name keeps its case.
        for (const QByteArray& line : body.mid(pos, headEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:"))
                disposition = l.mid(20).trimmed();
            else if (l.toLower().startsWith("content-type:"))
                part.contentType = l.mid(13).trimmed();
        }
        // The line break before a delimiter belongs to the delimiter, not to the content.
        // Searching for both together keeps binary content exact, even when it ends in a line
        // break itself, and finds an empty part with size 0.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            return std::nullopt;
        part.name = QString::fromUtf8(dispositionValue(disposition, "name"));
        // The parameter's presence decides, so a part with filename="" still counts as a file.
        part.isFile = disposition.contains("filename=");
        if (part.isFile)
            part.fileName = QString::fromUtf8(dispositionValue(disposition, "filename"));
        // For a body that starts with --X, a line break and a 40-byte disposition line, the head
        // ends at 45, so the content starts at 49. If the content is "hi", the next delimiter's
        // line break is at 51 and the size is 2.
        part.offset = headEnd + 4;
        part.size = next - part.offset;
        parts.append(part);
        // Steps over the line break, so that `pos` is at the delimiter's dashes again.
        pos = next + 2;
    }
}

// Leaves `out` untouched when the form cannot be parsed. Plain fields keep their order and
// duplicates; of several file parts the last one fills the file members, though each is listed in
// `partNames`.
bool parseMultipartForm(const QByteArray& contentType, const QByteArray& body, StoredUpload* out)
{
    const auto parts = parseFormParts(contentType, body);
    if (!parts)
        return false;
    for (const FormPart& part : *parts) {
        out->partNames << part.name;
        const QByteArray content = body.mid(part.offset, part.size);
        if (part.isFile) {
            out->fileName = part.fileName;
            out->fileContentType = part.contentType;
            out->fileSize = content.size();
            out->fileBytes = content;
        } else {
            out->fields.append({part.name, QString::fromUtf8(content)});
        }
    }
    return true;
}

// The routes hold the library by shared pointer, so it lives at least as long as they do. The
// backend is held by plain pointer, which is enough because it owns the routes itself.
std::shared_ptr<FakeMusicLibrary> installMusicRoutes(FakeBackend& backend)
{
    auto lib = std::make_shared<FakeMusicLibrary>();
    FakeBackend* server = &backend;
    // Accepts any bearer token that is not blank. A replacement must also answer the request
    // before it returns false, since the routes then simply return.
    lib->authorize = [](const FakeExchangePtr& ex) {
        const QByteArray header = ex->request().header("Authorization");
        if (header.startsWith("Bearer ") && !header.mid(7).trimmed().isEmpty())
            return true;
        ex->respond(FakeResponse::error(401, QStringLiteral("authentication_error"), QStringLiteral("请先登录")));
        return false;
    };
    // A copy of the hook: a route may replace it while it runs.
    auto signedIn = [lib](const FakeExchangePtr& ex) {
        const auto check = lib->authorize;
        // Without a hook every request passes.
        return !check || check(ex);
    };

    backend.on("GET", QStringLiteral("/api/v1/bgm/categories"),
               [lib](const FakeExchangePtr& ex) { ex->respond(FakeResponse::json(200, lib->categories)); });

    backend.on("GET", QStringLiteral("/api/v1/bgm"), [lib](const FakeExchangePtr& ex) {
        const QUrlQuery& q = ex->request().query;
        // A keyword takes precedence, and the category is then ignored. Filtering comes before
        // paging, so a cursor walks through the matches only.
        const QJsonArray items = q.hasQueryItem(QStringLiteral("keyword"))
            ? filtered(lib->tracks, QStringLiteral("name"), queryText(q, "keyword"), true)
            : filtered(lib->tracks, QStringLiteral("category_id"), queryText(q, "category_id"), false);
        ex->respond(FakeResponse::json(200, cursorPage(items, q)));
    });

    backend.on("GET", QStringLiteral("/api/v1/user-bgm"), [lib, signedIn](const FakeExchangePtr& ex) {
        if (!signedIn(ex))
            return;
        const QUrlQuery& q = ex->request().query;
        const QJsonArray items = q.hasQueryItem(QStringLiteral("keyword"))
            ? filtered(lib->userTracks, QStringLiteral("name"), queryText(q, "keyword"), true)
            : lib->userTracks;
        ex->respond(FakeResponse::json(200, cursorPage(items, q)));
    });

    backend.on("DELETE", QStringLiteral("/api/v1/user-bgm/*"), [lib, signedIn](const FakeExchangePtr& ex) {
        if (!signedIn(ex))
            return;
        const QString id = ex->request().path.mid(QStringLiteral("/api/v1/user-bgm/").size());
        for (qsizetype i = 0; i < lib->userTracks.size(); ++i) {
            if (lib->userTracks.at(i).toObject().value(QStringLiteral("id")).toString() == id) {
                lib->userTracks.removeAt(i);
                break;
            }
        }
        // An unknown id gets the same answer, so a repeated delete succeeds as well.
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("success"), true}}));
    });

    // The sign answer is written by hand so that "form_fields" keeps its order.
    backend.on("POST", QStringLiteral("/api/v1/upload/sign"), [lib, server, signedIn](const FakeExchangePtr& ex) {
        if (!signedIn(ex))
            return;
        // An empty `signHost` sends the client to the storage route of this same server.
        const QString host = lib->signHost.isEmpty() ? server->baseUrl() + FakeMusicLibrary::storagePath : lib->signHost;
        QString key = lib->signKey;
        if (lib->numberedKeys) {
            // Only a short plain extension of the requested name goes into the key.
            static const QRegularExpression plainExtension(QStringLiteral("\\.([A-Za-z0-9]{1,5})$"));
            const auto m = plainExtension.match(ex->request().json().value(QStringLiteral("filename")).toString());
            // With the counter at 7, "Song.MP3" gives user-bgm/u1/7.mp3; a name without a usable
            // extension ends in .bin. The counter keeps one upload from overwriting another.
            key = QStringLiteral("user-bgm/u1/%1.%2").arg(lib->nextKey++).arg(m.hasMatch() ? m.captured(1).toLower() : QStringLiteral("bin"));
        }
        // The storage route refuses keys that are not in this set. No route takes a key out again,
        // so one key serves repeated uploads.
        lib->issuedKeys.insert(key);
        for (const auto& [k, v] : std::as_const(lib->signFormFields)) {
            if (k == QLatin1String("key"))
                lib->issuedKeys.insert(v); // the form's own key wins over the answer's
        }
        // QJsonObject would sort the fields by name, so they are joined here in the order the
        // library lists them.
        QByteArray fields;
        for (const auto& [k, v] : std::as_const(lib->signFormFields))
            fields += (fields.isEmpty() ? "" : ",") + jsonString(k) + ":" + jsonString(v);
        const QByteArray body = "{\"host\":" + jsonString(host) + ",\"key\":" + jsonString(key)
            + ",\"cdn_url\":" + jsonString(server->baseUrl() + FakeMusicLibrary::objectPath + key)
            + ",\"expire_at\":1735689600.7,\"form_fields\":{" + fields + "}}";
        ex->respond(FakeResponse::text(200, body, "application/json"));
    });

    backend.on("POST", QStringLiteral("/api/v1/user-bgm"), [lib, server, signedIn](const FakeExchangePtr& ex) {
        if (!signedIn(ex))
            return;
        const QJsonObject body = ex->request().json();
        const QString key = body.value(QStringLiteral("audio_key")).toString();
        // Missing values become empty strings rather than a refusal. The key is not checked
        // against the stored objects; the track's URL answers 404 until an upload has filled it.
        const QJsonObject track{{QStringLiteral("id"), QStringLiteral("u%1").arg(lib->nextId++)},
                                {QStringLiteral("name"), body.value(QStringLiteral("name")).toString()},
                                {QStringLiteral("audio_url"), server->baseUrl() + FakeMusicLibrary::objectPath + key}};
        // The newest track comes first in the list.
        lib->userTracks.prepend(track);
        ex->respond(FakeResponse::json(200, track));
    });

    // There is no sign-in check: the signed form is what grants access, and the record only notes
    // whether an Authorization header came along. The body must be in memory, because one spooled
    // to disk leaves `body` empty and gets the 400.
    backend.on("POST", FakeMusicLibrary::storagePath, [lib](const FakeExchangePtr& ex) {
        StoredUpload upload;
        const RecordedRequest& r = ex->request();
        upload.hadAuthorization = r.hasHeader("Authorization");
        if (!parseMultipartForm(r.header("Content-Type"), r.body, &upload)) {
            ex->respond(FakeResponse::text(400, "<Error><Message>not a form</Message></Error>", "application/xml"));
            return;
        }
        // Like a real storage: the form must carry a key that the signing
        // handed out and the signed fields unchanged.
        QHash<QString, QString> sent;
        // Of a repeated field the last value counts, as it does when the object's key is picked
        // below.
        for (const auto& [name, value] : std::as_const(upload.fields))
            sent.insert(name, value);
        bool signedForm = lib->issuedKeys.contains(sent.value(QStringLiteral("key")));
        // Fields beyond the signed ones are allowed.
        for (const auto& [name, value] : std::as_const(lib->signFormFields))
            signedForm = signedForm && sent.value(name) == value;
        if (!signedForm) {
            ex->respond(FakeResponse::text(
                403, "<Error><Code>AccessDenied</Code><Message>Invalid according to Policy</Message></Error>",
                "application/xml"));
            return;
        }
        // Recorded before the configured answer is chosen, so a test also sees well-formed uploads
        // that are then refused, stalled or cut off. Those keep their bytes in the record.
        lib->uploads.append(upload);
        if (lib->storageAnswer == FakeMusicLibrary::StorageAnswer::ok) {
            QString key;
            for (const auto& [name, value] : std::as_const(upload.fields))
                if (name == QLatin1String("key"))
                    key = value;
            lib->objects.insert(key, upload.fileBytes);
            lib->uploads.last().fileBytes.clear(); // kept once, in objects
        }
        switch (lib->storageAnswer) {
        case FakeMusicLibrary::StorageAnswer::ok:
            ex->respond(FakeResponse::text(200, QByteArray()));
            break;
        case FakeMusicLibrary::StorageAnswer::forbiddenWithMessage:
            ex->respond(FakeResponse::text(
                403, "<?xml version=\"1.0\"?>\n<Error><Code>SignatureDoesNotMatch</Code><Message>"
                         + lib->storageMessage.toUtf8() + "</Message></Error>",
                "application/xml"));
            break;
        case FakeMusicLibrary::StorageAnswer::forbiddenWithoutMessage:
            ex->respond(FakeResponse::text(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml"));
            break;
        case FakeMusicLibrary::StorageAnswer::stall:
            // The stored pointer keeps the exchange alive after the handler returns.
            lib->stalled.append(ex); // never answered
            break;
        case FakeMusicLibrary::StorageAnswer::close:
            ex->closeAbruptly();
            break;
        }
    });
    backend.on("GET", FakeMusicLibrary::objectPath + QLatin1Char('*'), [lib](const FakeExchangePtr& ex) {
        // The rest of the path is the key, slashes included.
        const QString key = ex->request().path.mid(FakeMusicLibrary::objectPath.size());
        const auto it = lib->objects.constFind(key);
        if (it == lib->objects.cend()) {
            ex->respond(FakeResponse::text(404, "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>", "application/xml"));
            return;
        }
        const QString lower = key.toLower();
        // The type follows from the key's extension in any letter case, not from the type sent
        // with the upload.
        QByteArray type = "application/octet-stream";
        if (lower.endsWith(QLatin1String(".mp3")))
            type = "audio/mpeg";
        else if (lower.endsWith(QLatin1String(".wav")))
            type = "audio/wav";
        else if (lower.endsWith(QLatin1String(".ogg")))
            type = "audio/ogg";
        else if (lower.endsWith(QLatin1String(".flac")))
            type = "audio/flac";
        else if (lower.endsWith(QLatin1String(".m4a")) || lower.endsWith(QLatin1String(".aac")))
            type = "audio/mp4";
        ex->respond(FakeResponse::text(200, *it, type));
    });
    return lib;
}

} // namespace vemora::test
