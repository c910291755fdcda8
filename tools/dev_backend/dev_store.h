#pragma once

// What the development backend keeps per user (works, drafts, packages,
// orders, own music), its refresh tokens (as hashes) and the audio files it made. In
// memory, and in a folder when one is given, so that they survive a restart.
//
// In the folder, state.json holds the signing key, the id counter and the
// refresh tokens; each user's data is a file of its own in users/, written
// when that user's data changes. A change thus writes one user's data (which
// the backend's per-user limits bound) and the small state, never every
// user's. A state.json of the single-file layout (users inside) is read and
// split up at load.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace vemora::devbackend {

struct DevWork {
    QString id;
    QString status; // "completed" or "draft"
    QJsonObject param;
    QString createdAt;
    QString updatedAt;
    QString audioFile; // a stored file's name, empty without audio

    QJsonObject toJson() const;
    static DevWork fromJson(const QJsonObject& json);
};

struct DevUser {
    QString phone;
    QList<DevWork> works; // newest first
    QJsonArray packages;
    QJsonArray orders;
    QJsonArray deviceBindings;
    QJsonArray music; // the user's own tracks, newest first: {"id", "name", "audio_key"}
};

// A sign-in's session lives from the sign-in to the sign-out (or the end of
// its last refresh token); each refresh token passes it on to the next.
struct RefreshGrant {
    QString phone;
    QDateTime expiresAt;
    QString session;
};

class DevStore {
public:
    // Empty `dataDir`: memory only.
    explicit DevStore(QString dataDir);

    bool isPersistent() const { return !m_dataDir.isEmpty(); }
    QString dataDir() const { return m_dataDir; }
    // False (with a reason) when the folder's state could not be read.
    bool load(QString* error);
    // Writes the data of `phone` after a change (and the state: ids may have been taken).
    void save(const QString& phone);

    DevUser& user(const QString& phone);
    bool hasUser(const QString& phone) const { return m_users.contains(phone); }
    QString newId(const QString& prefix);

    QByteArray signingKey() const { return m_signingKey; }
    // Refresh tokens are kept as SHA-256 hashes only.
    void grantRefresh(const QString& token, const RefreshGrant& grant);
    static QString newSessionId();
    // The grant of `token`, removed (tokens rotate).
    std::optional<RefreshGrant> takeRefresh(const QString& token);
    // Ends the session: its refresh token goes, and with it its access tokens.
    void endSession(const QString& session);
    // The session still holds a refresh token that has not expired.
    bool isSessionLive(const QString& session) const;

    void putFile(const QString& name, const QByteArray& bytes);
    std::optional<QByteArray> file(const QString& name) const;

private:
    static QByteArray hashOf(const QString& token);
    // The signing key, the id counter and the refresh tokens.
    void saveState();
    QString userFile(const QString& phone) const;
    QString m_dataDir;
    QHash<QString, DevUser> m_users;
    QHash<QByteArray, RefreshGrant> m_refresh;
    QHash<QString, QByteArray> m_sessions; // the hash of each live session's refresh token
    QHash<QString, QByteArray> m_files; // memory-only mode
    QByteArray m_signingKey;
    qint64 m_nextId = 1;
};

} // namespace vemora::devbackend
