/*
 * Exercises the download cache and the storage set-up against real folders on disk. Each test
 * first points StorageManager at a fresh QTemporaryDir, because the paths FileUtil hands out
 * follow from that process-wide setting. The coroutines are run to their end through
 * test::runTask, so the disk can be checked on the next line.
 */
#include "qcoro_test_helpers.h"

#include "shared/core/storage_manager.h"
#include "utils/file_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vemora;

namespace {
// ASSERT_TRUE needs a void function and leaves only this helper on failure, so the calling test
// goes on. The QFile destructor closes the file, which puts the bytes on disk before a size is
// read.
void writeBytes(const QString& path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}
} // namespace

TEST(FileUtil, CacheFolderSizeAndClear)
{
    QTemporaryDir temp;
    StorageManager::setTemporaryDirectory(temp.path());
    const QString folder = FileUtil::downloadDirectory();
    EXPECT_EQ(folder, QDir(temp.path()).filePath(QStringLiteral("download")));

    // Missing folder: 0.0M, and clearing just creates it (owner-only).
    EXPECT_EQ(test::runTask(FileUtil::getCacheSizeM()), QStringLiteral("0.0M"));
    test::runTask(FileUtil::clearCache());
    ASSERT_TRUE(QDir(folder).exists());
    EXPECT_EQ(QFile::permissions(folder) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());

    // 1048576 + 524288 = 1572864 bytes, which is 1.5 times 1048576. Counting the 4 MiB in the
    // subfolder as well would give 5.5M.
    writeBytes(FileUtil::downloadCachePath(QStringLiteral("a.mp3")), 1048576);
    writeBytes(FileUtil::downloadCachePath(QStringLiteral("b.mp3")), 524288);
    QDir(folder).mkdir(QStringLiteral("sub"));
    writeBytes(QDir(folder).filePath(QStringLiteral("sub/c.mp3")), 4 * 1048576); // not counted
    EXPECT_EQ(test::runTask(FileUtil::getCacheSizeM()), QStringLiteral("1.5M"));

    test::runTask(FileUtil::clearCache());
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(FileUtil, NamesAreReducedToABareFileName)
{
    QTemporaryDir temp;
    StorageManager::setTemporaryDirectory(temp.path());
    const QString folder = FileUtil::downloadDirectory();
    // The last path component is kept, with the backslash counted as a separator too. A name that
    // leaves nothing usable becomes "_".
    const std::pair<const char*, const char*> cases[] = {
        {"work.mp3", "work.mp3"}, {"../../etc/passwd", "passwd"}, {"a/b\\c.mp3", "c.mp3"},
        {"..", "_"}, {"", "_"}, {"/", "_"}, {"配音_2024.mp3", "配音_2024.mp3"},
    };
    for (const auto& [name, bare] : cases)
        EXPECT_EQ(FileUtil::downloadCachePath(QString::fromUtf8(name)), QDir(folder).filePath(QString::fromUtf8(bare)))
            << name;
}

TEST(StorageManager, InitPreparesTheCacheAndTheDocumentStore)
{
    QTemporaryDir temp;
    StorageManager::setTemporaryDirectory(temp.path());
    EXPECT_TRUE(test::runTask(StorageManager::init()));
    EXPECT_TRUE(QDir(FileUtil::downloadDirectory()).exists());
    ASSERT_NE(StorageManager::localStorage(), nullptr);
    EXPECT_TRUE(StorageManager::localStorage()->isReady());
    EXPECT_TRUE(StorageManager::localStorage()->filePath().endsWith(QStringLiteral("LocalStorage.json")));
}

TEST(StorageManager, UnusableCacheLocationIsReportedNotFatal)
{
    QTemporaryDir temp;
    const QString file = QDir(temp.path()).filePath(QStringLiteral("plain-file"));
    writeBytes(file, 1);
    // No folder can be made below a plain file, whatever the user's rights. init() turns that into
    // false, while initAllDir() throws.
    StorageManager::setTemporaryDirectory(file); // a file where a folder should be
    EXPECT_FALSE(test::runTask(StorageManager::init()));
    EXPECT_THROW(test::runTask(FileUtil::initAllDir()), FileSystemError);
}
