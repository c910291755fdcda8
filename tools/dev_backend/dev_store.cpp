#include "dev_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

namespace vemora::devbackend {

namespace {
const QString kStateFile = QStringLiteral("state.json");

bool isSafeFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,100}$"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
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
    return {json.value(QStringLiteral("id")).toString(),         json.value(QStringLiteral("status")).toString(),
            json.value(QStringLiteral("param")).toObject(),      json.value(QStringLiteral("created_at")).toString(),
            json.value(QStringLiteral("updated_at")).toString(), json.value(QStringLiteral("audio_file")).toString()};
}

DevStore::DevStore(QString dataDir) : m_dataDir(std::move(dataDir))
{
    m_signingKey.resize(32);
    QRandomGenerator::system()->generate(m_signingKey.begin(), m_signingKey.end());
}

bool DevStore::load(QString* error)
{
    if (m_dataDir.isEmpty())
        return true;
    if (!QDir().mkpath(m_dataDir + QStringLiteral("/files"))) {
        *error = QStringLiteral("cannot create %1").arg(m_dataDir);
        return false;
    }
    // The state holds the token signing key and the refresh grants: the
    // owner's alone, also in a folder made by an earlier version.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(m_dataDir, ownerOnly);
    QFile::setPermissions(m_dataDir + QStringLiteral("/files"), ownerOnly);
    if (QFile::exists(m_dataDir + QLatin1Char('/') + kStateFile))
        QFile::setPermissions(m_dataDir + QLatin1Char('/') + kStateFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile file(m_dataDir + QLatin1Char('/') + kStateFile);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(file.fileName(), parseError.errorString());
        return false;
    }
    const QJsonObject state = doc.object();
    const QByteArray key = QByteArray::fromBase64(state.value(QStringLiteral("signing_key")).toString().toLatin1());
    if (key.size() >= 16)
        m_signingKey = key;
    m_nextId = qMax<qint64>(1, state.value(QStringLiteral("next_id")).toInteger());
    const QJsonObject users = state.value(QStringLiteral("users")).toObject();
    for (auto it = users.begin(); it != users.end(); ++it) {
        const QJsonObject u = it.value().toObject();
        DevUser user;
        user.phone = it.key();
        for (const QJsonValue& w : u.value(QStringLiteral("works")).toArray())
            user.works.append(DevWork::fromJson(w.toObject()));
        user.packages = u.value(QStringLiteral("packages")).toArray();
        user.orders = u.value(QStringLiteral("orders")).toArray();
        user.deviceBindings = u.value(QStringLiteral("device_bindings")).toArray();
        user.music = u.value(QStringLiteral("music")).toArray();
        m_users.insert(user.phone, user);
    }
    const QJsonObject grants = state.value(QStringLiteral("refresh_tokens")).toObject();
    for (auto it = grants.begin(); it != grants.end(); ++it) {
        const QJsonObject g = it.value().toObject();
        RefreshGrant grant{g.value(QStringLiteral("phone")).toString(),
                           QDateTime::fromString(g.value(QStringLiteral("expires_at")).toString(), Qt::ISODate),
                           g.value(QStringLiteral("session")).toString()};
        if (grant.session.isEmpty()) // kept by a version without sessions
            grant.session = newSessionId();
        if (grant.expiresAt > QDateTime::currentDateTimeUtc()) {
            m_refresh.insert(it.key().toLatin1(), grant);
            m_sessions.insert(grant.session, it.key().toLatin1());
        }
    }
    return true;
}

void DevStore::save()
{
    if (m_dataDir.isEmpty())
        return;
    QJsonObject users;
    for (const DevUser& user : std::as_const(m_users)) {
        QJsonArray works;
        for (const DevWork& w : user.works)
            works.append(w.toJson());
        users.insert(user.phone, QJsonObject{{QStringLiteral("works"), works},
                                             {QStringLiteral("packages"), user.packages},
                                             {QStringLiteral("orders"), user.orders},
                                             {QStringLiteral("device_bindings"), user.deviceBindings},
                                             {QStringLiteral("music"), user.music}});
    }
    QJsonObject grants;
    for (auto it = m_refresh.cbegin(); it != m_refresh.cend(); ++it)
        grants.insert(QString::fromLatin1(it.key()),
                      QJsonObject{{QStringLiteral("phone"), it->phone},
                                  {QStringLiteral("expires_at"), it->expiresAt.toString(Qt::ISODate)},
                                  {QStringLiteral("session"), it->session}});
    const QJsonObject state{{QStringLiteral("signing_key"), QString::fromLatin1(m_signingKey.toBase64())},
                            {QStringLiteral("next_id"), m_nextId},
                            {QStringLiteral("users"), users},
                            {QStringLiteral("refresh_tokens"), grants}};
    QSaveFile file(m_dataDir + QLatin1Char('/') + kStateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
        file.commit();
    }
}

DevUser& DevStore::user(const QString& phone)
{
    auto it = m_users.find(phone);
    if (it == m_users.end()) {
        it = m_users.insert(phone, DevUser{phone, {}, {}, {}, {}, {}});
    }
    return *it;
}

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

void DevStore::grantRefresh(const QString& token, const RefreshGrant& grant)
{
    const QByteArray hash = hashOf(token);
    m_refresh.insert(hash, grant);
    m_sessions.insert(grant.session, hash);
    save();
}

std::optional<RefreshGrant> DevStore::takeRefresh(const QString& token)
{
    const auto it = m_refresh.find(hashOf(token));
    if (it == m_refresh.end())
        return std::nullopt;
    const RefreshGrant grant = *it;
    m_refresh.erase(it);
    m_sessions.remove(grant.session);
    save();
    return grant;
}

void DevStore::revokeRefreshOf(const QString& phone)
{
    m_refresh.removeIf([&](const auto& entry) {
        if (entry.value().phone != phone)
            return false;
        m_sessions.remove(entry.value().session);
        return true;
    });
    save();
}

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
    QSaveFile file(m_dataDir + QStringLiteral("/files/") + name);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}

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
