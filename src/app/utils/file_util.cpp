/*
 * Manages one download folder under the temporary directory: paths into it, its creation, its size
 * and its clearing. The paths are computed afresh on each call, and clearing ends in the same
 * initialisation that first creates the folder. File system failures surface as FileSystemError.
 */
#include "utils/file_util.h"

#include "shared/core/storage_manager.h"
#include "utils/string_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vemora {

QString FileUtil::downloadDirectory()
{
    return QDir(StorageManager::temporaryDirectory()).filePath(QStringLiteral("download"));
}

QString FileUtil::bareFileName(const QString& name)
{
    QString bare = name;
    // The later of the two separators wins, so "a/b\c.txt" becomes "c.txt"; with neither present
    // both searches give -1 and the name is kept whole.
    const qsizetype cut = std::max(bare.lastIndexOf(QLatin1Char('/')), bare.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        bare = bare.mid(cut + 1);
    bare.remove(QChar(u'\0'));
    if (bare.isEmpty() || bare == QLatin1String(".") || bare == QLatin1String(".."))
        return QStringLiteral("_");
    return bare;
}

QString FileUtil::downloadCachePath(const QString& name)
{
    return QDir(downloadDirectory()).filePath(bareFileName(name));
}

QCoro::Task<> FileUtil::initAllDir()
{
    const QString path = downloadDirectory();
    // An empty base would make the path relative to the working directory.
    if (StorageManager::temporaryDirectory().isEmpty())
        throw FileSystemError("the temporary directory is not set");
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        throw FileSystemError(("cannot create " + path).toStdString());
    // Applied to an existing folder too, so wider permissions are narrowed again.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    co_return;
}

QCoro::Task<QString> FileUtil::getCacheSizeM()
{
    qint64 total = 0;
    QDir dir(downloadDirectory());
    if (dir.exists()) {
        const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            // Links are skipped because size() would report their target.
            if (entry.isFile() && !entry.isSymLink())
                total += entry.size();
        }
    }
    co_return StringUtils::capacity(total);
}

QCoro::Task<> FileUtil::clearCache()
{
    QDir dir(downloadDirectory());
    if (dir.exists() && !dir.removeRecursively())
        throw FileSystemError(("cannot delete " + dir.path()).toStdString());
    co_await initAllDir();
}

} // namespace vemora
