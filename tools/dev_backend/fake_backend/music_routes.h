#pragma once

// Music routes of the fake backend: the library's categories and tracks, the
// user's own tracks with search and deletion, upload signing and
// registration, and an object-storage form endpoint on the same server.
//
//   auto music = installMusicRoutes(backend);
//   music->categories = {...}; music->tracks = {...};
//   music->storageAnswer = FakeMusicLibrary::StorageAnswer::forbiddenWithMessage;

#include "fake_backend/fake_backend.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vemora::test {

// One form that reached the fake object storage.
struct StoredUpload {
    QList<QPair<QString, QString>> fields; // text fields, in the order sent
    QStringList partNames;                  // every part's name, in order
    QString fileName;                       // of the "file" part
    QByteArray fileContentType;             // of the "file" part, empty when none
    qint64 fileSize = 0;
    QByteArray fileBytes;                   // of the "file" part
    bool hadAuthorization = false;
};

class FakeMusicLibrary {
public:
    enum class StorageAnswer { ok, forbiddenWithMessage, forbiddenWithoutMessage, stall, close };

    // {"id", "name"} objects.
    QJsonArray categories;
    // {"id", "name", "audio_url", "category_id"} objects, searched by name.
    QJsonArray tracks;
    // {"id", "name", "audio_url"} objects, newest first.
    QJsonArray userTracks;

    // What the sign route hands out. An empty host means the storage route
    // of this backend.
    QString signHost;
    QString signKey = QStringLiteral("user-bgm/u1/20240101/abc123.mp3");
    // When set, every signing hands out a key of its own ("user-bgm/u1/<n>.<ext>",
    // the extension taken from the requested file name), so stored files do
    // not overwrite each other.
    bool numberedKeys = false;
    // Written into the answer in this order.
    QList<QPair<QString, QString>> signFormFields{{QStringLiteral("policy"), QStringLiteral("cG9saWN5")},
                                                  {QStringLiteral("OSSAccessKeyId"), QStringLiteral("AK1")},
                                                  {QStringLiteral("success_action_status"), QStringLiteral("200")},
                                                  {QStringLiteral("Signature"), QStringLiteral("c2ln")}};

    // Decides whether a request of the user's own routes (their tracks, the
    // upload signing) comes from a signed-in user; answers the refusal itself
    // when not. By default any bearer token passes and none gets a 401.
    std::function<bool(const FakeExchangePtr&)> authorize;
    // The storage takes only a form with a key handed out by the signing and
    // the signed fields as handed out.
    QSet<QString> issuedKeys;

    StorageAnswer storageAnswer = StorageAnswer::ok;
    QString storageMessage = QStringLiteral("The request signature does not match.");
    QList<StoredUpload> uploads;
    // The stored objects by key; served back under objectPath + key, the
    // address a registered track's audio_url points at.
    QHash<QString, QByteArray> objects;
    QList<FakeExchangePtr> stalled; // storage posts left unanswered
    int nextId = 1000;
    int nextKey = 1;

    static inline const QString storagePath = QStringLiteral("/oss/user-bgm");
    static inline const QString objectPath = QStringLiteral("/oss/objects/");
};

std::shared_ptr<FakeMusicLibrary> installMusicRoutes(FakeBackend& backend);

// One part of a multipart/form-data body: where its content lies in the body.
struct FormPart {
    QString name;
    bool isFile = false; // it has a file name
    QString fileName;
    QByteArray contentType; // empty when none
    qsizetype offset = 0;
    qsizetype size = 0;
};

// The parts of a multipart/form-data body, in order; nothing when it is not one.
std::optional<QList<FormPart>> parseFormParts(const QByteArray& contentType, const QByteArray& body);
// Parses a multipart/form-data body; false when it is not one.
bool parseMultipartForm(const QByteArray& contentType, const QByteArray& body, StoredUpload* out);

} // namespace vemora::test
