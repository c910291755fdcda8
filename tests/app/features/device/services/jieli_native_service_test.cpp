/*
 * Checks the native bridge from three sides: with nothing handling its method channel, with a
 * scripted handler answering it, and with events pushed straight into its event channel. Calls go
 * out through the bridge and come back as values or as a BluetoothException, which failureOf turns
 * into text to compare. The model tests need no channel at all, since they feed maps to the
 * fromMap functions and check defaults, type errors and display text. Each test builds its own
 * bridge, so handlers and events do not carry over.
 */
#include "features/device/services/jieli_native_service.h"

#include "qcoro_test_helpers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vemora::udisk;
using vemora::test::runTask;

namespace {

// Runs the task to its end and returns the message of a BluetoothException. Other exception types
// pass through and fail the test. The fallback text differs from the messages expected here, so a
// call that succeeds cannot pass for one that failed.
QString failureOf(QCoro::Task<> task)
{
    try {
        runTask(std::move(task));
    } catch (const BluetoothException& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// The same for tasks with a result, which is dropped. A plain QCoro::Task<> fits this template
// too, but overload resolution prefers the non-template function above.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const BluetoothException& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

TEST(JieliNativeService, EveryCallFailsWithoutANativeSide)
{
    vemora::Container container;
    const auto shared = container.read(vemora::jieliNativeServiceProvider);
    EXPECT_EQ(shared, container.read(vemora::jieliNativeServiceProvider)); // one bridge per container
    JieliNativeService& bridge = *shared;
    // This query answers false when nothing handles it, where the calls below throw. An exception
    // here would leave runTask and fail the test.
    EXPECT_FALSE(runTask(bridge.isBluetoothEnabled()));
    // The placeholder takes the channel method's name, so the scan check compares the whole text:
    // the bridge's own prefix, then the channel error for "scan".
    const QString missing = QStringLiteral("MissingPluginException(No implementation found for method %1 on channel "
                                           "bluetooth_udisk)");
    EXPECT_EQ(failureOf(bridge.scan()), QStringLiteral("扫描失败: ") + missing.arg(QStringLiteral("scan")));
    // Every call runs while this list is built, before the first check. Each one must add its own
    // prefix, so a prefix swapped between two methods shows up.
    const QList<std::pair<QString, QString>> cases{
        {failureOf(bridge.enableBluetooth()), QStringLiteral("开启蓝牙失败: ")},
        {failureOf(bridge.stopScan()), QStringLiteral("停止扫描失败: ")},
        {failureOf(bridge.connect(QStringLiteral("id"))), QStringLiteral("连接失败: ")},
        {failureOf(bridge.disconnect()), QStringLiteral("断开失败: ")},
        {failureOf(bridge.getDeviceUUID()), QStringLiteral("获取设备UUID失败: ")},
        {failureOf(bridge.getCurrentMode()), QStringLiteral("获取当前模式失败: ")},
        {failureOf(bridge.getFreeSpace()), QStringLiteral("获取剩余空间失败: ")},
        {failureOf(bridge.getTotalSpace()), QStringLiteral("获取总容量失败: ")},
        {failureOf(bridge.listFiles(true)), QStringLiteral("列举文件失败: ")},
        {failureOf(bridge.getFileSize(1, 1)), QStringLiteral("获取文件大小失败: ")},
        {failureOf(bridge.deleteFile(1, 1)), QStringLiteral("删除文件失败: ")},
        {failureOf(bridge.formatStorage()), QStringLiteral("格式化失败: ")},
        {failureOf(bridge.uploadFile(QStringLiteral("/tmp/a"), QStringLiteral("a"))), QStringLiteral("上传文件失败: ")},
    };
    for (const auto& [message, prefix] : cases) {
        // Only the prefix and the exception name are compared here, not the method name that
        // follows them.
        EXPECT_TRUE(message.startsWith(prefix + QStringLiteral("MissingPluginException"))) << message.toStdString();
    }
    // File sizes swallow per-entry failures.
    int progressCalls = 0;
    const auto sizes = runTask(bridge.getFileSizes({FileInfo{QStringLiteral("a"), 1, true, 5, 1},
                                                    FileInfo{QStringLiteral("d"), 0, false, 6, 1}},
                                                   [&](int, int) { ++progressCalls; }));
    EXPECT_TRUE(sizes.isEmpty());
    // Two entries give one progress call and no size. The second entry has isFile false.
    EXPECT_EQ(progressCalls, 1);
}

TEST(JieliNativeService, ReadsWhatANativeSideWouldAnswer)
{
    JieliNativeService bridge;
    QStringList calls;
    // Answers null for listFiles, a map for getFileSize, a list for getFreeSpace and null for the
    // rest. The parameters are taken by value, so they live in the coroutine's frame.
    bridge.methodChannel().setMethodCallHandler([&calls](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
        calls << method;
        if (method == QStringLiteral("listFiles"))
            co_return QVariant();
        // The byte count is a real with a fraction above one half, which tells truncation from
        // rounding: 1536.7 must read as 1536, not 1537.
        if (method == QStringLiteral("getFileSize"))
            co_return QVariantMap{{"fileSize", 1536.7}, {"fileSizeKB", 1.5}, {"fileSizeMB", 0.0015}, {"cluster", 3},
                                  {"rawString", "x"}};
        if (method == QStringLiteral("getFreeSpace"))
            co_return QVariantList{};
        Q_UNUSED(arguments);
        co_return QVariant();
    });
    // A null answer counts as an empty list, not as an error.
    EXPECT_TRUE(runTask(bridge.listFiles()).isEmpty());
    const FileSizeInfo size = runTask(bridge.getFileSize(3, 1));
    EXPECT_EQ(size.fileSize, 1536);
    EXPECT_EQ(size.displayString(), QStringLiteral("1.5 KB"));
    // A list where a map is needed ends in the same exception type and prefix as an unhandled
    // call, so callers have one kind of failure to catch.
    EXPECT_TRUE(failureOf(bridge.getFreeSpace()).startsWith(QStringLiteral("获取剩余空间失败: ")));
    EXPECT_FALSE(runTask(bridge.enableBluetooth())); // null gives false
}

TEST(JieliNativeService, ModelsReadChannelMaps)
{
    // size, cluster and devIndex are absent from the map and must read as 0, while the keys given
    // here are the ones the checks below treat as required.
    const FileInfo entry = FileInfo::fromMap({{"name", "a.mp3"}, {"isFile", true}, {"createTime", 5}});
    EXPECT_EQ(entry.size, 0);
    EXPECT_EQ(entry.cluster, 0);
    EXPECT_EQ(entry.devIndex, 0);
    // A value of the wrong type throws instead of falling back to a default; so does a map without
    // isFile and createTime.
    EXPECT_THROW(FileInfo::fromMap({{"name", "a"}, {"isFile", true}, {"createTime", "x"}}), ChannelFormatError);
    EXPECT_THROW(FileInfo::fromMap({{"name", "a"}}), ChannelFormatError);

    // Values on both sides of each unit step. The unit is chosen before rounding: 1048575 / 1024
    // is 1023.999, still KB, and prints as 1024.0 KB.
    const QList<std::pair<qint64, QString>> sizes{
        {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ((FileInfo{"f", bytes, true, 0, 0}.formattedSize()), text);
    EXPECT_EQ((FileInfo{"f", 2048, true, 0, 0}.toString()), QStringLiteral("FileInfo{name: f, size: 2.0 KB, isFile: true}"));

    // 0.49 KB is shown in bytes, whereas the 1.5 KB answer in the test above was shown in KB.
    EXPECT_EQ((FileSizeInfo{500, 0.49, 0.0005}.displayString()), QStringLiteral("500 B"));
    // An integer 2 is accepted for the MB value and printed with two decimals, in preference to
    // the KB value.
    EXPECT_EQ(StorageFreeSpace::fromMap({{"freeSpaceKB", 2048.9}, {"freeSpaceMB", 2}, {"rawString", "r"}}).toString(),
              QStringLiteral("StorageFreeSpace{2.00 MB}"));
    // With a single unit present, that unit is shown: KB as a whole number, GB with two decimals.
    EXPECT_EQ(StorageTotalSpace::fromMap({{"totalSpaceKB", 3}}).displayString(), QStringLiteral("3 KB"));
    EXPECT_EQ(StorageTotalSpace::fromMap({{"totalSpaceGB", 1.5}}).displayString(), QStringLiteral("1.50 GB"));
    EXPECT_EQ(DeviceUUID::fromMap({}).uuid, QString());

    // Values without a name, a negative one included, give their number back in the text.
    for (int mode : {5, 6, 7, 10, -1})
        EXPECT_EQ(DeviceMode::getName(mode), QStringLiteral("Unknown(%1)").arg(mode));
    EXPECT_EQ(DeviceMode::getName(1), QStringLiteral("MUSIC(音乐/U盘)"));
}

TEST(JieliNativeService, EventStreamReadsEventsAndReportsBadOnes)
{
    JieliNativeService bridge;
    JieliNativeEventStream* stream = bridge.eventStream();
    EXPECT_EQ(stream, bridge.eventStream());
    QList<JieliNativeEvent> events;
    QStringList errors;
    // Both lambdas run inside deliver: the lists are checked below without a turn of the event
    // loop.
    QObject::connect(stream, &JieliNativeEventStream::event, stream, [&](const JieliNativeEvent& e) { events << e; });
    QObject::connect(stream, &JieliNativeEventStream::error, stream, [&](const QString& e) { errors << e; });

    // Six deliveries follow. The bare string and the map whose type is a number become errors; the
    // other four become events.
    bridge.eventChannel().deliver(QVariantMap{{"type", "onProgress"}, {"data", QVariantMap{{"progress", 40}, {"fileSize", 12}}}});
    bridge.eventChannel().deliver(QVariantMap{{"type", "onProgress"}, {"data", QVariantMap{{"progress", 100}, {"fileSize", 12.0}, {"message", "发送完成"}}}});
    bridge.eventChannel().deliver(QVariantMap{{"type", "onDeviceFound"}, {"data", QVariantMap{{"id", "AA"}, {"rssi", -40}}}});
    bridge.eventChannel().deliver(QVariant(QStringLiteral("not a map")));
    bridge.eventChannel().deliver(QVariantMap{{"type", 3}});
    bridge.eventChannel().deliver(QVariantMap{{"type", "onStorageReady"}, {"data", QVariantMap{{"name", "SD"}}}});

    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(errors.size(), 2);
    // The unreadable payload does not make this delivery an error. It still arrives as a progress
    // event, and only progressInfo is empty.
    EXPECT_TRUE(events[0].isProgress());
    EXPECT_FALSE(events[0].progressInfo()); // an integer where a real is expected
    ASSERT_TRUE(events[1].progressInfo());
    EXPECT_EQ(events[1].progressInfo()->progress, 100);
    // The map had no name, which prints as null and leaves the other fields readable.
    EXPECT_EQ(events[2].deviceInfo()->toString(), QStringLiteral("BluetoothDeviceInfo{id: AA, name: null, rssi: -40}"));
    EXPECT_EQ(events[3].type, QStringLiteral("onStorageReady"));
    EXPECT_FALSE(events[3].isConnected());
}

} // namespace
