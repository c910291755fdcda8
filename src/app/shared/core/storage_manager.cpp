/*
 * Prepares the process-wide storage: the JSON document store, then the temporary directory, then
 * the download folder. The results are kept in static members, so a repeated init() keeps a store
 * that is already open and a directory that is already set.
 */
#include "shared/core/storage_manager.h"

#include "utils/file_util.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

namespace vemora {

JsonDocumentStore::JsonDocumentStore(QString filePath) : m_filePath(std::move(filePath)) {}

bool JsonDocumentStore::open()
{
    QFile file(m_filePath);
    if (!file.exists()) {
        m_ready = true;
        return true;
    }
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // A file with nothing but whitespace would fail to parse as JSON, so it is taken as an empty
    // document.
    if (bytes.trimmed().isEmpty()) {
        m_ready = true;
        return true;
    }
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    // Reached after every check has passed, so a failed open() leaves the data and the ready flag
    // as they were.
    m_data = doc.object();
    m_ready = true;
    return true;
}

QString StorageManager::temporaryDirectory() { return s_temporaryDirectory; }

void StorageManager::setTemporaryDirectory(const QString& path) { s_temporaryDirectory = path; }

JsonDocumentStore* StorageManager::localStorage() { return s_localStorage.get(); }

QCoro::Task<bool> StorageManager::init()
{
    bool ok = true;
    if (!s_localStorage) {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(documents);
        auto store = std::make_unique<JsonDocumentStore>(QDir(documents).filePath(QStringLiteral("LocalStorage.json")));
        if (store->open()) {
            // Published once it has opened. After a failure localStorage() stays null, and a later
            // init() tries again.
            s_localStorage = std::move(store);
        } else {
            log.w(QStringLiteral("[Storage] cannot open the document store ") + store->filePath());
            ok = false;
        }
    }

    if (s_temporaryDirectory.isEmpty()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (cache.isEmpty()) {
            log.w(QStringLiteral("[Storage] no cache location on this machine"));
            // Ends here even when the store opened, since the steps below need a directory.
            co_return false;
        }
        s_temporaryDirectory = cache;
    }
    // Owner-only access; on Unix a directory needs the execute bit to be entered.
    if (QDir().mkpath(s_temporaryDirectory))
        QFile::setPermissions(s_temporaryDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    try {
        // An exception from here becomes a false result, so it does not reach the caller of
        // init().
        co_await FileUtil::initAllDir();
    } catch (const std::exception& error) {
        log.w(QStringLiteral("[Storage] cannot create the download folder: ") + QString::fromUtf8(error.what()));
        ok = false;
    }
    co_return ok;
}

} // namespace vemora
