#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <stdexcept>

namespace vemora {

// The file system refused an operation on the download cache.
class FileSystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The download cache folder "download" inside StorageManager::temporaryDirectory().
class FileUtil {
public:
    // Creates the folder (owner-only access) with missing parents when it does not exist.
    static QCoro::Task<> initAllDir();
    // The size of the folder's direct file entries as a StringUtils::capacity text.
    static QCoro::Task<QString> getCacheSizeM();
    // Deletes the folder with its content, then creates it empty again.
    static QCoro::Task<> clearCache();
    // The path of `name` inside the folder. The name is reduced to a bare file
    // name first, so it can never point outside the folder. Creates nothing.
    static QString downloadCachePath(const QString& name);

    static QString downloadDirectory();
    // The last path component of `name`; "", "." and ".." become "_".
    static QString bareFileName(const QString& name);
};

} // namespace vemora
