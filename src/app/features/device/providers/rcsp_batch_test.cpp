/*
 * Repeats an upload, an optional reconnect and a cleanup with one picked file, and tallies the
 * rounds in the shared console state. The start routine checks the link and the storage, stores
 * the file and zeroes the counters, then awaits one round at a time and counts its bool as success
 * or failure. The batchMode flag in the shared state is the stop signal: stopping only clears it,
 * and the running coroutines notice at their next check. They hold QPointers to the state and to
 * this object, so they can leave quietly when the page closes during a wait.
 */
#include "features/device/providers/rcsp_batch_test.h"

#include "platform/file_selector.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <QCoro/QCoroTimer>

namespace vemora {

using namespace rcsp;

RcspBatchTest::RcspBatchTest(RcspConsoleState* state, RcspStorageOps* storage, QObject* parent)
    : QObject(parent), m_state(state), m_storage(storage)
{
}

void RcspBatchTest::stopBatchTest()
{
    // Only the flag changes here. An upload or format already under way runs on, because batchMode
    // is read between rounds and at each tick of the reconnect wait.
    m_state->batchMode = false;
    m_state->redraw();
    m_state->addLog(QStringLiteral("⏹️ 正在停止批量测试..."));
}

QCoro::Task<> RcspBatchTest::startBatchTest()
{
    QPointer<RcspConsoleState> s(m_state);
    QPointer<RcspBatchTest> self(this);
    if (!s->isReady()) {
        s->addLog(QStringLiteral("❌ 设备未就绪，无法执行批量测试"));
        co_return;
    }
    // Captures a QPointer instead of this, so the callback may still be called after this object
    // is destroyed and then answers false.
    std::function<bool()> stillHere = [self] { return bool(self); };
    const bool haveStorage = co_await m_storage->ensureStorageSelected(stillHere);
    if (!haveStorage)
        co_return;
    s->addLog(QStringLiteral("请选择测试文件..."));
    const std::optional<QString> picked = co_await rcsp_console::pickOneFile(s->fileSelector);
    if (!s || !self)
        co_return;
    // A failed file dialog arrives here too: pickOneFile folds cancelled, empty and failed choices
    // into none.
    if (!picked) {
        s->addLog(QStringLiteral("取消选择，批量测试终止"));
        co_return;
    }
    const QFileInfo file(*picked);
    s->batchTestFile = file.absoluteFilePath();
    s->batchTestFileName = file.fileName();
    // A path that has vanished or names a folder ends the test before the counters are reset, so
    // the figures of the previous run stay.
    if (!file.exists() || !file.isFile()) {
        s->addLog(QStringLiteral("❌ 测试文件不存在"));
        co_return;
    }
    s->addLog(QStringLiteral("========== 开始批量测试 =========="));
    s->addLog(QStringLiteral("📁 测试文件: ") + s->batchTestFileName + QStringLiteral(" (") +
              QString::number(double(file.size()) / 1024.0, 'f', 1) + QStringLiteral(" KB)"));
    s->addLog(QStringLiteral("🔄 测试次数: ") + QString::number(s->batchCount) + QStringLiteral(" 次"));
    s->addLog(QStringLiteral("🧹 清理模式: ") + (s->batchUseFormat ? QStringLiteral("格式化") : QStringLiteral("删除文件")));
    if (s->batchDisconnect)
        s->addLog(QStringLiteral("📴 断开重连: 启用 (等待 ") + QString::number(s->batchWaitSeconds) + QStringLiteral(" 秒)"));
    // The summary divides by these totals, so a new run has to start them from zero.
    s->isBatchRunning = true;
    s->batchRound = 0;
    s->batchSuccess = 0;
    s->batchFail = 0;
    s->batchBytes = 0;
    s->batchMillis = 0;
    s->redraw();

    // batchCount is read again on each pass, so changing it during a run moves the end. Rounds
    // count from 1, which leaves 0 to mean that none has started.
    for (int i = 1; s && i <= s->batchCount; ++i) {
        // Checked before batchRound moves on, so a round that never starts is not counted: a stop
        // during the pause after round 3 leaves batchRound at 3, and the success rate is taken
        // over three rounds.
        if (!s->batchMode) {
            s->addLog(QStringLiteral("⚠️ 批量测试已取消"));
            break;
        }
        s->batchRound = i;
        s->redraw();
        s->addLog(QStringLiteral("---------- 第 ") + QString::number(i) + QLatin1Char('/') + QString::number(s->batchCount) +
                  QStringLiteral(" 轮 ----------"));
        const bool ok = co_await runSingleBatchTest();
        if (!s || !self)
            co_return; // the page has closed: nothing more is written
        if (ok)
            ++s->batchSuccess;
        else
            ++s->batchFail;
        s->redraw();
        // No pause follows the last round or a stopped one, so 10 rounds have at most 9 pauses.
        if (i < s->batchCount && s->batchMode) {
            co_await QCoro::sleepFor(roundPause);
            if (!s || !self)
                co_return;
        }
    }
    if (!s || !self)
        co_return;
    // Reached after a cancel as well as after the last round; the summary then covers the rounds
    // begun so far.
    printBatchTestResult();
    s->isBatchRunning = false;
    s->redraw();
}

// Runs one round in a fixed order: upload, optional disconnect and reconnect, cleanup. A failed
// upload or reconnect ends the round with false, so the result is true only when the cleanup went
// through or found nothing to delete.
QCoro::Task<bool> RcspBatchTest::runSingleBatchTest()
{
    QPointer<RcspConsoleState> s(m_state);
    QPointer<RcspBatchTest> self(this);
    // This copy keeps the link alive across the awaits even if the state is destroyed meanwhile.
    std::shared_ptr<JieliRcspService> link = s->link;
    if (s->batchTestFile.isEmpty() || s->batchTestFileName.isEmpty())
        co_return false;
    const qint64 length = QFileInfo(s->batchTestFile).size();
    QElapsedTimer clock;
    clock.start();
    s->addLog(QStringLiteral("📤 上传: ") + s->batchTestFileName);
    s->beginUpload();
    const JieliRcspService::UploadProgress onProgress = rcsp_console::uploadProgressInto(s, false);
    const QString path = s->batchTestFile;
    const QString name = s->batchTestFileName;
    const auto uploaded = co_await link->uploadFile(path, onProgress, name);
    if (!s || !self)
        co_return false;
    if (uploaded.isErr()) {
        s->addLog(QStringLiteral("❌ 上传失败: ") + uploaded.error().message());
    } else {
        // Only finished uploads add bytes and time, so failed ones do not distort the average
        // speed. The reading is taken before the reconnect and the cleanup, which therefore do not
        // count.
        const qint64 elapsed = clock.elapsed();
        s->batchBytes += length;
        s->batchMillis += elapsed;
        // An upload that took no measurable time has no speed to show.
        QString line = QStringLiteral("✅ 上传完成");
        // For example, 2048000 bytes in 4000 ms are 2000 KB in 4 s, shown as 500.0 KB/s.
        if (elapsed > 0)
            line += QStringLiteral(" (") +
                    QString::number((double(length) / 1024.0) / (double(elapsed) / 1000.0), 'f', 1) + QStringLiteral(" KB/s)");
        s->addLog(line);
    }
    // Cleared before the failure return below, so the card stops showing an upload whichever way
    // it ended.
    s->isUploading = false;
    s->redraw();
    if (uploaded.isErr())
        co_return false;

    // Without a selected device there is nothing to reconnect to, so the step is skipped and the
    // round goes on to the cleanup.
    if (s->batchDisconnect && s->selectedDevice) {
        s->addLog(QStringLiteral("📴 断开蓝牙连接..."));
        co_await link->disconnect();
        if (!s || !self)
            co_return false;
        s->redraw();
        s->addLog(QStringLiteral("⏳ 等待 ") + QString::number(s->batchWaitSeconds) + QStringLiteral(" 秒（设备播放音乐）..."));
        // The wait is cut into ticks so that a stop or a closed page can be noticed between them.
        // The number of ticks is fixed here; a later change of batchWaitSeconds applies from the
        // next round.
        const int ticks = s->batchWaitSeconds;
        for (int t = 0; t < ticks; ++t) {
            if (!s || !self)
                co_return false;
            // Returning false makes the caller count the interrupted round as failed.
            if (!s->batchMode) {
                s->addLog(QStringLiteral("⚠️ 测试已取消"));
                co_return false;
            }
            co_await QCoro::sleepFor(waitTick);
        }
        if (!s || !self)
            co_return false;
        const BleDevice device = *s->selectedDevice;
        s->addLog(QStringLiteral("📶 重新连接设备: ") + device.name);
        const auto reconnected = co_await link->connect(device, s->secondaryAuthEnabled);
        if (!s || !self)
            co_return false;
        if (reconnected.isErr())
            s->addLog(QStringLiteral("❌ 重连失败: ") + reconnected.error().message());
        else
            s->addLog(QStringLiteral("✅ 重连成功"));
        s->redraw();
        if (reconnected.isErr())
            co_return false;
        co_await link->getStorageDevices();
        if (!s || !self)
            co_return false;
    }

    bool cleaned = false;
    if (s->batchUseFormat) {
        s->addLog(QStringLiteral("🔄 格式化存储..."));
        s->isFormatting = true;
        s->redraw();
        const auto formatted = co_await link->formatStorage();
        if (!s || !self)
            co_return false;
        if (formatted.isErr()) {
            s->addLog(QStringLiteral("❌ 格式化失败: ") + formatted.error().message());
        } else {
            cleaned = true;
            s->addLog(QStringLiteral("✅ 格式化完成"));
            // Formatting empties the storage, so the shown list is emptied with it; the delete
            // branch leaves the list alone.
            s->files.clear();
        }
        s->isFormatting = false;
        s->redraw();
    } else {
        s->addLog(QStringLiteral("🗑️ 删除文件: ") + s->batchTestFileName);
        const auto listing = co_await link->listFiles();
        if (!s || !self)
            co_return false;
        if (listing.isErr()) {
            // Without a listing nothing was cleaned up, so the round fails.
            s->addLog(QStringLiteral("⚠️ 获取文件列表失败: ") + listing.error().message());
            co_return false;
        }
        // Takes the first entry that is a file and whose name matches exactly, including case; a
        // folder of the same name is passed over.
        std::optional<FileInfo> target;
        for (const FileInfo& e : listing.value().files)
            if (!target && e.isFile && e.name == s->batchTestFileName)
                target = e;
        // A file that is not in the listing counts as cleaned, unlike a listing that failed.
        if (!target) {
            s->addLog(QStringLiteral("⚠️ 未找到上传的文件，跳过删除"));
            cleaned = true;
        } else {
            const auto deleted = co_await link->deleteFile(*target);
            if (!s || !self)
                co_return false;
            if (deleted.isErr()) {
                s->addLog(QStringLiteral("❌ 删除失败: ") + deleted.error().message());
            } else {
                cleaned = true;
                s->addLog(QStringLiteral("✅ 删除完成"));
            }
        }
    }
    co_return cleaned;
}

void RcspBatchTest::printBatchTestResult()
{
    // A plain pointer is enough: nothing in this method suspends, and the caller has just checked
    // that the state exists.
    RcspConsoleState* s = m_state;
    s->addLog(QStringLiteral("========== 批量测试结果 =========="));
    s->addLog(QStringLiteral("📊 总轮次: ") + QString::number(s->batchRound));
    s->addLog(QStringLiteral("✅ 成功: ") + QString::number(s->batchSuccess) + QStringLiteral(" 次"));
    s->addLog(QStringLiteral("❌ 失败: ") + QString::number(s->batchFail) + QStringLiteral(" 次"));
    // Guards the division by the seconds and leaves the three lines out when no upload was
    // measured. For example, 5242880 bytes in 16000 ms give 5120.0 KB, 16.0 s and 320.0 KB/s.
    if (s->batchMillis > 0 && s->batchBytes > 0) {
        const double kb = double(s->batchBytes) / 1024.0;
        const double seconds = double(s->batchMillis) / 1000.0;
        s->addLog(QStringLiteral("📦 总传输: ") + QString::number(kb, 'f', 1) + QStringLiteral(" KB"));
        s->addLog(QStringLiteral("⏱️ 总耗时: ") + QString::number(seconds, 'f', 1) + QStringLiteral(" 秒"));
        s->addLog(QStringLiteral("🚀 平均速度: ") + QString::number(kb / seconds, 'f', 1) + QStringLiteral(" KB/s"));
    }
    // Failed rounds are part of batchRound, so 7 successes in 9 rounds give 77.8. With no round
    // begun the text is a plain 0, which avoids dividing by zero.
    const QString rate = s->batchRound < 1
                             ? QStringLiteral("0")
                             : QString::number(double(s->batchSuccess) / double(s->batchRound) * 100.0, 'f', 1);
    s->addLog(QStringLiteral("📈 成功率: ") + rate + QLatin1Char('%'));
    s->addLog(QStringLiteral("=================================="));
}

} // namespace vemora
