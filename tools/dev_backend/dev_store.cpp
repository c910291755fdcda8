/*
 * Keeps users and refresh grants in hash tables, mirrored to JSON files when a data folder is set;
 * audio files live either in memory or in that folder. With a folder, load() has to come first: it
 * makes the directories, fills the tables and swaps the random signing key for the stored one.
 * From then on users and grants are read from memory; a changed user reaches the disk through
 * save(), while the grant and session methods write the state themselves. m_refresh (token hash to
 * grant) and m_sessions (session to token hash) describe the same tokens from two sides and must
 * change together.
 */
#include "dev_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <optional>

namespace vemora::devbackend {

namespace {
const QString kStateFile = QStringLiteral("state.json");
const QString kUsersDir = QStringLiteral("users");
const auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The name becomes part of a path under files/, so the pattern has no slash in it and wants a
// letter or digit first, which also refuses an empty name. "a..b" would pass the pattern and is
// refused by the second test.
bool isSafeFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,100}$"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

QJsonObject userJson(const DevUser& user)
{
    QJsonArray works;
    for (const DevWork& w : user.works)
        works.append(w.toJson());
    return {{QStringLiteral("phone"), user.phone},
            {QStringLiteral("works"), works},
            {QStringLiteral("packages"), user.packages},
            {QStringLiteral("orders"), user.orders},
            {QStringLiteral("device_bindings"), user.deviceBindings},
            {QStringLiteral("music"), user.music}};
}

// Reads the keys userJson() writes, so the two change together. The phone is passed in because the
// single-file layout has it as the key of the entry. A missing list reads as an empty one.
DevUser userFromJson(const QString& phone, const QJsonObject& u)
{
    DevUser user;
    user.phone = phone;
    for (const QJsonValue& w : u.value(QStringLiteral("works")).toArray())
        user.works.append(DevWork::fromJson(w.toObject()));
    user.packages = u.value(QStringLiteral("packages")).toArray();
    user.orders = u.value(QStringLiteral("orders")).toArray();
    user.deviceBindings = u.value(QStringLiteral("device_bindings")).toArray();
    user.music = u.value(QStringLiteral("music")).toArray();
    return user;
}

// The JSON object in `path`, or nothing (with a reason).
std::optional<QJsonObject> readJson(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Text that does not parse gives a null document, which is no object either, so one test
    // covers both cases.
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return std::nullopt;
    }
    return doc.object();
}

// Replaces `path` with `json` whole (or leaves it), readable by the owner alone.
void writeJson(const QString& path, const QJsonObject& json)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // Set before the first byte is written, so the contents never sit in a file that others
        // may read. The data goes to a temporary file that takes the place of `path` only at
        // commit().
        file.setPermissions(kOwnerOnlyFile);
        file.write(QJsonDocument(json).toJson(QJsonDocument::Indented));
        file.commit();
    }
}
} // namespace

QJsonObject DevWork::toJson() const
{
    return {{QStringLiteral("id"), id},         {QStringLiteral("status"), status},
            {QStringLiteral("param"), param},   {QStringLiteral("created_at"), createdAt},
            {QStringLiteral("updated_at"), updatedAt}, {QStringLiteral("audio_file"), audioFile}};
}

DevWork DevWork::fromJson(const QJsonObject& json)
{
    // The values follow the order in which DevWork declares its fields. Five of the six are
    // strings, so a swapped pair would still compile.
    return {json.value(QStringLiteral("id")).toString(),         json.value(QStringLiteral("status")).toString(),
            json.value(QStringLiteral("param")).toObject(),      json.value(QStringLiteral("created_at")).toString(),
            json.value(QStringLiteral("updated_at")).toString(), json.value(QStringLiteral("audio_file")).toString()};
}

DevStore::DevStore(QString dataDir) : m_dataDir(std::move(dataDir))
{
    // A new random key for each store. Without a folder it lasts as long as this object; with one,
    // load() puts the stored key in its place.
    m_signingKey.resize(32);
    QRandomGenerator::system()->generate(m_signingKey.begin(), m_signingKey.end());
}

bool DevStore::load(QString* error)
{
    if (m_dataDir.isEmpty())
        return true;
    const QString usersDir = m_dataDir + QLatin1Char('/') + kUsersDir;
    if (!QDir().mkpath(m_dataDir + QStringLiteral("/files")) || !QDir().mkpath(usersDir)) {
        *error = QStringLiteral("cannot create %1").arg(m_dataDir);
        return false;
    }
    // The state holds the token signing key and the refresh grants: the
    // owner's alone, also in a folder made by an earlier version.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(m_dataDir, ownerOnly);
    QFile::setPermissions(m_dataDir + QStringLiteral("/files"), ownerOnly);
    QFile::setPermissions(usersDir, ownerOnly);
    const QString statePath = m_dataDir + QLatin1Char('/') + kStateFile;
    // Stays empty on a first start, and each lookup below then falls back to its default.
    QJsonObject state;
    if (QFile::exists(statePath)) {
        QFile::setPermissions(statePath, kOwnerOnlyFile);
        const auto read = readJson(statePath, error);
        if (!read)
            return false;
        state = *read;
    }
    const QByteArray key = QByteArray::fromBase64(state.value(QStringLiteral("signing_key")).toString().toLatin1());
    // A missing or shorter key leaves the constructor's random one, which is stored with the next
    // saveState().
    if (key.size() >= 16)
        m_signingKey = key;
    m_nextId = qMax<qint64>(1, state.value(QStringLiteral("next_id")).toInteger());
    // The single-file layout kept every user in the state.
    const QJsonObject inState = state.value(QStringLiteral("users")).toObject();
    for (auto it = inState.begin(); it != inState.end(); ++it)
        m_users.insert(it.key(), userFromJson(it.key(), it.value().toObject()));
    const QFileInfoList userFiles = QDir(usersDir).entryInfoList({QStringLiteral("*.json")}, QDir::Files);
    // Read after the users in the state, so a user's own file replaces the entry there. If an
    // earlier split stopped halfway, the files already written therefore win over the older
    // copies.
    for (const QFileInfo& info : userFiles) {
        const auto u = readJson(info.filePath(), error);
        if (!u)
            return false;
        const QString phone = u->value(QStringLiteral("phone")).toString();
        // The name is worked out again from the phone inside. A copy under another name would
        // otherwise load as the same user, although save() writes only the file userFile() names.
        if (phone.isEmpty() || QFileInfo(userFile(phone)).fileName() != info.fileName()) {
            *error = QStringLiteral("%1: not the data of the user it is named after").arg(info.filePath());
            return false;
        }
        m_users.insert(phone, userFromJson(phone, *u));
    }
    const QJsonObject grants = state.value(QStringLiteral("refresh_tokens")).toObject();
    for (auto it = grants.begin(); it != grants.end(); ++it) {
        const QJsonObject g = it.value().toObject();
        RefreshGrant grant{g.value(QStringLiteral("phone")).toString(),
                           QDateTime::fromString(g.value(QStringLiteral("expires_at")).toString(), Qt::ISODate),
                           g.value(QStringLiteral("session")).toString()};
        // Each such grant gets an id of its own, as endSession() and isSessionLive() turn an empty
        // one away.
        if (grant.session.isEmpty()) // kept by a version without sessions
            grant.session = newSessionId();
        // Expired grants are left out of both tables and so vanish from the disk when the state is
        // next written.
        if (grant.expiresAt > QDateTime::currentDateTimeUtc()) {
            m_refresh.insert(it.key().toLatin1(), grant);
            m_sessions.insert(grant.session, it.key().toLatin1());
        }
    }
    if (!inState.isEmpty()) {
        // Split up: each user to a file of their own, then the state without them.
        for (auto it = inState.begin(); it != inState.end(); ++it)
            writeJson(userFile(it.key()), userJson(m_users.value(it.key())));
        saveState();
    }
    return true;
}

void DevStore::saveState()
{
    if (m_dataDir.isEmpty())
        return;
    QJsonObject grants;
    // The keys are hex hashes, plain ASCII, so they pass through Latin-1 and back unchanged.
    for (auto it = m_refresh.cbegin(); it != m_refresh.cend(); ++it)
        grants.insert(QString::fromLatin1(it.key()),
                      QJsonObject{{QStringLiteral("phone"), it->phone},
                                  {QStringLiteral("expires_at"), it->expiresAt.toString(Qt::ISODate)},
                                  {QStringLiteral("session"), it->session}});
    writeJson(m_dataDir + QLatin1Char('/') + kStateFile,
              QJsonObject{{QStringLiteral("signing_key"), QString::fromLatin1(m_signingKey.toBase64())},
                          {QStringLiteral("next_id"), m_nextId},
                          {QStringLiteral("refresh_tokens"), grants}});
}

void DevStore::save(const QString& phone)
{
    if (m_dataDir.isEmpty())
        return;
    // The state first: the ids the user's data holds are then taken for good.
    saveState();
    // Looks the user up without creating one; for an unknown phone only the state is written.
    const auto it = m_users.constFind(phone);
    if (it != m_users.cend())
        writeJson(userFile(phone), userJson(*it));
}

QString DevStore::userFile(const QString& phone) const
{
    // A phone number names the file as it is; anything else by its bytes.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,32}$"));
    // "+49" becomes "x2b3439". Without the "x", a single space (byte 20 in hex) would share its
    // file with the phone "20".
    const QString name = digits.match(phone).hasMatch()
                             ? phone
                             : QStringLiteral("x") + QString::fromLatin1(phone.toUtf8().toHex());
    return m_dataDir + QLatin1Char('/') + kUsersDir + QLatin1Char('/') + name + QStringLiteral(".json");
}

// Adds an empty user on first use, in memory only until save(). The reference must not be held
// across a call that may add another user, since a growing QHash moves its entries.
DevUser& DevStore::user(const QString& phone)
{
    auto it = m_users.find(phone);
    if (it == m_users.end()) {
        it = m_users.insert(phone, DevUser{phone, {}, {}, {}, {}, {}});
    }
    return *it;
}

// One counter serves all prefixes: "a" and then "b" on a new store give "a1" and "b2". The raised
// counter reaches the disk with the next saveState().
QString DevStore::newId(const QString& prefix) { return prefix + QString::number(m_nextId++); }

QByteArray DevStore::hashOf(const QString& token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QString DevStore::newSessionId()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// m_sessions holds one hash per session, so a rotation takes the old token first and then grants
// the new one under the same session.
void DevStore::grantRefresh(const QString& token, const RefreshGrant& grant)
{
    const QByteArray hash = hashOf(token);
    m_refresh.insert(hash, grant);
    m_sessions.insert(grant.session, hash);
    saveState();
}

// Finds and removes in one call, so a second use of the same token gets nothing. Expiry is not
// checked here; the caller has to compare expiresAt.
std::optional<RefreshGrant> DevStore::takeRefresh(const QString& token)
{
    const auto it = m_refresh.find(hashOf(token));
    if (it == m_refresh.end())
        return std::nullopt;
    // A copy, because erase() ends the iterator and the session is still needed after it.
    const RefreshGrant grant = *it;
    m_refresh.erase(it);
    m_sessions.remove(grant.session);
    saveState();
    return grant;
}

void DevStore::endSession(const QString& session)
{
    if (session.isEmpty())
        return;
    m_sessions.remove(session);
    // Searches by session instead of by the hash in m_sessions, so every grant that carries the
    // session goes.
    m_refresh.removeIf([&](const auto& entry) { return entry.value().session == session; });
    saveState();
}

// Goes from session to hash to grant. A grant that runs out stays in the tables until it is taken,
// ended or skipped at load, so the time is compared on each call.
bool DevStore::isSessionLive(const QString& session) const
{
    const auto hash = m_sessions.constFind(session);
    if (session.isEmpty() || hash == m_sessions.cend())
        return false;
    const auto grant = m_refresh.constFind(*hash);
    return grant != m_refresh.cend() && grant->expiresAt > QDateTime::currentDateTimeUtc();
}

void DevStore::putFile(const QString& name, const QByteArray& bytes)
{
    if (!isSafeFileName(name))
        return;
    if (m_dataDir.isEmpty()) {
        m_files.insert(name, bytes);
        return;
    }
    // The new contents replace an existing file at commit(), so file() does not meet a
    // half-written one.
    QSaveFile file(m_dataDir + QStringLiteral("/files/") + name);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}

// Nothing for a refused name or a file that cannot be opened; a stored file without content comes
// back as an empty array instead.
std::optional<QByteArray> DevStore::file(const QString& name) const
{
    if (!isSafeFileName(name))
        return std::nullopt;
    if (m_dataDir.isEmpty()) {
        const auto it = m_files.constFind(name);
        return it == m_files.cend() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    QFile file(m_dataDir + QStringLiteral("/files/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace vemora::devbackend
