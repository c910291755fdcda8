#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace vemora {

// A small JSON document kept in one file, opened once per file name.
class JsonDocumentStore {
public:
    explicit JsonDocumentStore(QString filePath);

    // Reads the file (a missing file is an empty document). False when the file
    // exists but cannot be read or holds something other than a JSON object.
    bool open();
    bool isReady() const { return m_ready; }
    QString filePath() const { return m_filePath; }
    const QJsonObject& data() const { return m_data; }

private:
    QString m_filePath;
    QJsonObject m_data;
    bool m_ready = false;
};

// The storage prepared at start-up: the document store and the temporary
// directory that holds the download cache.
class StorageManager {
public:
    // Opens the document store, sets the temporary directory and creates the
    // download cache folder. Each step that fails is logged and start-up goes on;
    // the result tells whether everything was prepared.
    static QCoro::Task<bool> init();

    // The directory that holds the download cache: the user's own cache location.
    static QString temporaryDirectory();
    static void setTemporaryDirectory(const QString& path);

    static JsonDocumentStore* localStorage();

private:
    static inline QString s_temporaryDirectory;
    static inline std::unique_ptr<JsonDocumentStore> s_localStorage;
};

} // namespace vemora
