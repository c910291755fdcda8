/*
 * Checks the value types that pass between the service and its callers: how they compare, how they
 * print and what they do with odd numbers. Storage devices and files compare by a few identifying
 * fields, errors by object, and Ok results by value, so each kind needs its own care in lists,
 * sets and assertions.
 */
#include "features/device/services/jieli_rcsp/models/device_info.h"
#include "features/device/services/jieli_rcsp/models/file_info.h"
#include "features/device/services/jieli_rcsp/models/result.h"
#include "features/device/services/jieli_rcsp/models/storage_device.h"
#include "features/device/services/jieli_rcsp/models/transfer_progress.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace vemora::rcsp;

TEST(RcspModels, TransferProgressPercentRoundsHalfAwayAndIsNotClamped)
{
    // A total of zero or less gives 0 instead of a division. 1/200 is 0.5 and rounds up to 1, and
    // 2/1 stays at 200.
    const struct {
        qint64 sent, total;
        int percent;
    } cases[] = {{0, 0, 0}, {5, -1, 0}, {1, 3, 33}, {1, 200, 1}, {2, 1, 200}, {3, 3, 100}};
    // The outer parentheses are needed: the preprocessor would take the comma inside the braces as
    // a separator between macro arguments.
    for (const auto& c : cases)
        EXPECT_EQ((TransferProgress{c.sent, c.total}.percent()), c.percent) << c.sent << "/" << c.total;
    EXPECT_EQ((TransferProgress{1, 3}.toString()), QStringLiteral("TransferProgress(1/3, 33%)"));
}

TEST(RcspModels, StorageAndFileEqualityFollowIdentityFields)
{
    const StorageDevice a{1, StorageType::sdCard, QStringLiteral("SD0"), 7, true};
    const StorageDevice renamed{1, StorageType::usb, QStringLiteral("other"), 7, false};
    const StorageDevice otherIndex{2, StorageType::sdCard, QStringLiteral("SD0"), 7, true};
    EXPECT_EQ(a, renamed);
    EXPECT_NE(a, otherIndex);
    EXPECT_EQ(a.toString(), QStringLiteral("StorageDevice(SD0, type=SD Card, handle=7, online=true)"));

    const FileInfo file{QStringLiteral("a"), true, 5, 1};
    const FileInfo folderSameCluster{QStringLiteral("b"), false, 5, 1};
    const FileInfo otherStorage{QStringLiteral("a"), true, 5, 2};
    EXPECT_EQ(file, folderSameCluster);
    EXPECT_NE(file, otherStorage);
    // The hash has to agree with ==: the file and the folder share cluster and storage, so they
    // fall together and two entries remain.
    QSet<FileInfo> set{file, folderSameCluster, otherStorage};
    EXPECT_EQ(set.size(), 2);
    EXPECT_EQ(file.toString(), QStringLiteral("FileInfo(文件: a, cluster=5)"));
    EXPECT_EQ(folderSameCluster.toString(), QStringLiteral("FileInfo(文件夹: b, cluster=5)"));
}

TEST(RcspModels, ErrorsCompareByIdentity)
{
    const auto e = makeUdiskError(UdiskErrorType::timeout, QStringLiteral("格式化超时"));
    const auto twin = makeUdiskError(UdiskErrorType::timeout, QStringLiteral("格式化超时"));
    // Both results hold the same error object. A twin with equal type and message is a different
    // error, so tests compare messages instead.
    EXPECT_EQ(Result<Void>(Err{e}), Result<Void>(Err{e}));
    EXPECT_FALSE(Result<Void>(Err{e}) == Result<Void>(Err{twin}));
    EXPECT_EQ(e->toString(), QStringLiteral("UdiskError(UdiskErrorType.timeout, code=null, message=格式化超时)"));
    EXPECT_EQ(Result<Void>(Err{e}).toString(),
              QStringLiteral("Err(UdiskError(UdiskErrorType.timeout, code=null, message=格式化超时))"));
    EXPECT_EQ(Result<int>(Ok<int>{3}), Result<int>(Ok<int>{3}));
    EXPECT_EQ(Result<int>(Ok<int>{3}).toString(), QStringLiteral("Ok(3)"));
    EXPECT_EQ(okVoid().toString(), QStringLiteral("Ok(null)"));

    // The error handler comes first and the value handler second; just the one that matches runs,
    // and both must return the same type.
    const Result<int> err(Err{udisk_errors::notConnected()});
    const QString seen = err.when([](const UdiskError& error) { return error.message(); },
                                  [](int value) { return QString::number(value); });
    EXPECT_EQ(seen, QStringLiteral("设备未就绪"));
}

TEST(RcspModels, DeviceInfoTextFormAndCopy)
{
    DeviceInfo info;
    EXPECT_TRUE(info.toString().startsWith(QStringLiteral("DeviceInfo(vid=0x0, pid=0x0, uid=0x0")));
    EXPECT_EQ(info.maxMtu, 20);
    info.vid = 0x05D6;
    info.capabilities = {true, true};
    // Only the uuid is replaced; the remaining fields are carried over from info.
    const DeviceInfo copy = info.copyWith(QStringLiteral("AA BB"));
    EXPECT_EQ(copy.uuid, QStringLiteral("AA BB"));
    EXPECT_EQ(copy.vid, 0x05D6);
    EXPECT_EQ(copy.toString(),
              QStringLiteral("DeviceInfo(vid=0x5d6, pid=0x0, uid=0x0, protocol=null, maxMtu=20, version=null(0), "
                             "uuid=AA BB, capabilities=Capabilities(USB, SD))"));
}
