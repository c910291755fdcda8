/*
 * Runs the console's batch test against the simulated box and checks what it logs, counts and
 * leaves behind. prepare() connects, turns the batch mode on, types the round count and sets the
 * file the selector will hand out. A test then starts the run and waits for the line of equals
 * signs before it reads the tallies. Covered are a full run, stops in the middle of one, and
 * clean-up by deletion instead of formatting.
 */
#include "rcsp_console_fixture.h"

#include <QLineEdit>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;

namespace {

class RcspBatchConsoleTest : public RcspConsoleTest {
protected:
    // A connected console with the batch mode on and a picked 3000-byte file.
    void prepare(int rounds)
    {
        open();
        connectByClicks();
        // A failed ASSERT in a helper returns from that helper only, so each caller has to check
        // HasFatalFailure() before it goes on.
        if (HasFatalFailure())
            return;
        page->batchTest().waitTick = 100ms;
        click(QStringLiteral("batchModeSwitch"));
        // click() refreshes the page before it clicks, not after, so what the switch changed needs
        // a refresh of its own before the count field is looked up.
        page->refreshNow();
        auto* field = find<QLineEdit>(page, QStringLiteral("batchCountField"));
        ASSERT_NE(field, nullptr);
        // The typed digits replace the selected text; without the selection they would join the
        // count already there.
        field->selectAll();
        QTest::keyClicks(field, QString::number(rounds));
        ASSERT_EQ(state().batchCount, rounds);
        selector->openAnswer = QStringList{writeFile(QStringLiteral("batch.mp3"), 3000)};
    }

    bool waitSummary() { return waitLine(log(), QStringLiteral("=================================="), 20000); }
};

} // namespace

TEST_F(RcspBatchConsoleTest, ThreeRoundsAllPass)
{
    prepare(3);
    if (HasFatalFailure())
        return;
    click(QStringLiteral("batchStartButton"));
    ASSERT_TRUE(waitSummary());
    // 3000 / 1024 = 2.93, shown with one decimal.
    EXPECT_TRUE(hasLine(log(), QStringLiteral("📁 测试文件: batch.mp3 (2.9 KB)")));
    EXPECT_EQ(selector->openOneCalls, 1); // one file asked for
    EXPECT_EQ(selector->openCalls, 0);
    EXPECT_TRUE(hasLine(log(), QStringLiteral("🧹 清理模式: 格式化")));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(hasLine(log(), QStringLiteral("---------- 第 %1/3 轮 ----------").arg(i)));
    EXPECT_EQ(countContaining(log(), QStringLiteral("✅ 格式化完成")), 3);
    EXPECT_TRUE(hasLine(log(), QStringLiteral("📊 总轮次: 3")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("✅ 成功: 3 次")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("❌ 失败: 0 次")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("📈 成功率: 100.0%")));
    EXPECT_FALSE(state().isBatchRunning);
    page->refreshNow();
    EXPECT_EQ(labelText(page, QStringLiteral("stat_轮次")), QStringLiteral("3/3"));
    EXPECT_EQ(labelText(page, QStringLiteral("stat_成功")), QStringLiteral("3"));
}

TEST_F(RcspBatchConsoleTest, StopDuringRoundTwoFinishesThatRound)
{
    prepare(10);
    if (HasFatalFailure())
        return;
    click(QStringLiteral("batchStartButton"));
    // Stopping only after this header puts the stop inside round two. That round still counts,
    // which gives 2 rounds and 2 passes out of the 10 asked for.
    ASSERT_TRUE(waitLine(log(), QStringLiteral("---------- 第 2/10 轮 ----------"), 15000));
    click(QStringLiteral("batchStopButton"));
    ASSERT_TRUE(waitSummary());
    EXPECT_TRUE(hasLine(log(), QStringLiteral("⏹️ 正在停止批量测试...")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("⚠️ 批量测试已取消")));
    EXPECT_FALSE(hasLine(log(), QStringLiteral("---------- 第 3/10 轮 ----------")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("📊 总轮次: 2")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("✅ 成功: 2 次")));
    EXPECT_EQ(state().link->connectionState(), UdiskConnectionState::ready);
}

TEST_F(RcspBatchConsoleTest, StopDuringTheUploadWithDisconnectLeavesTheLinkDown)
{
    prepare(5);
    if (HasFatalFailure())
        return;
    click(QStringLiteral("batchDisconnectBox"));
    ASSERT_TRUE(state().batchDisconnect);
    click(QStringLiteral("batchStartButton"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("📤 上传: batch.mp3")));
    ASSERT_TRUE(state().isUploading);
    page->batchTest().stopBatchTest(); // the button is on screen while the link is ready
    ASSERT_TRUE(waitSummary());
    const int disconnecting = indexOf(log(), QStringLiteral("📴 断开蓝牙连接..."));
    const int cancelled = indexOf(log(), QStringLiteral("⚠️ 测试已取消"));
    // A stop during the upload still runs the disconnect step before the round reports itself
    // cancelled. The reconnect is left out, so the link ends down while the selected device is
    // kept.
    EXPECT_TRUE(disconnecting >= 0 && disconnecting < cancelled);
    EXPECT_LT(cancelled, indexOf(log(), QStringLiteral("⚠️ 批量测试已取消")));
    EXPECT_EQ(countContaining(log(), QStringLiteral("📶 重新连接设备")), 0);
    EXPECT_TRUE(hasLine(log(), QStringLiteral("📊 总轮次: 1")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("❌ 失败: 1 次")));
    EXPECT_EQ(state().link->connectionState(), UdiskConnectionState::disconnected);
    EXPECT_TRUE(state().selectedDevice.has_value());
}

TEST_F(RcspBatchConsoleTest, DeleteModeSkipsAFileBeyondTheFirstTenEntries)
{
    // The root starts with 4 entries, so these 8 make 12. The first listing returns ten, and the
    // uploaded file is not among them: the round skips the deletion, still passes, and the file
    // stays on the box.
    auto& root = box.folders()[0];
    for (int i = 0; i < 8; ++i)
        root.append(SimEntry{QStringLiteral("f%1.wav").arg(i), true, std::uint32_t(30 + i), QByteArray(10, 'w'), {}, false, 1});
    prepare(1);
    if (HasFatalFailure())
        return;
    click(QStringLiteral("batchFormatSwitch"));
    ASSERT_FALSE(state().batchUseFormat);
    click(QStringLiteral("batchStartButton"));
    ASSERT_TRUE(waitSummary());
    EXPECT_TRUE(hasLine(log(), QStringLiteral("🗑️ 删除文件: batch.mp3")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("⚠️ 未找到上传的文件，跳过删除")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("✅ 成功: 1 次")));
    EXPECT_TRUE(box.storedFiles().contains(QStringLiteral("batch.mp3")));
}

TEST_F(RcspBatchConsoleTest, AFailedListingInDeleteModeFailsTheRound)
{
    prepare(1);
    if (HasFatalFailure())
        return;
    click(QStringLiteral("batchFormatSwitch"));
    // Set after prepare(), since connecting lists the root too and waits for that to succeed. A
    // listing that fails fails the round, whereas a file merely not found does not.
    box.statusFor.insert(0x0C, 2);
    click(QStringLiteral("batchStartButton"));
    ASSERT_TRUE(waitSummary());
    EXPECT_TRUE(waitContaining(log(), QStringLiteral("⚠️ 获取文件列表失败: ")));
    EXPECT_FALSE(hasLine(log(), QStringLiteral("⚠️ 未找到上传的文件，跳过删除")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("❌ 失败: 1 次")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("📈 成功率: 0.0%")));
}
