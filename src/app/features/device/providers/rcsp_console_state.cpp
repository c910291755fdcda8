/*
 * Keeps the RCSP console's shared state consistent and turns device values into the text that the
 * log and the cards show. showFolder and beginUpload change several fields and end with one
 * redraw, so the cards see them together. Most functions in rcsp_console just map values to
 * strings and do not touch the state. Two serve file transfers instead: pickOneFile awaits the
 * file selector, and uploadProgressInto builds a callback that writes into the state for as long
 * as it exists.
 */
#include "features/device/providers/rcsp_console_state.h"

#include "platform/file_selector.h"

namespace vemora {

using namespace rcsp;

RcspConsoleState::RcspConsoleState(std::shared_ptr<JieliRcspService> l, std::shared_ptr<FileSelector> f,
                                   QObject* parent)
    : QObject(parent), link(std::move(l)), fileSelector(std::move(f))
{
}

bool RcspConsoleState::requireReady(const QString& complaint)
{
    if (isReady())
        return true;
    addLog(complaint);
    return false;
}

void RcspConsoleState::showFolder(const Result<FileBrowseResult>& result, const QString& failure)
{
    // On failure the files and loadMoreState stay as they were, so the previous list remains on
    // show. The failure text is put directly before the error message and has to bring its own
    // separator.
    if (result.isErr()) {
        addLog(failure + result.error().message());
    } else {
        // Replaces the list instead of appending to it, since the result is the first page of
        // another folder.
        files = result.value().files;
        // The log line reports the inverse of isEnd: isEnd true gives "noMore" here and
        // hasMore=false there.
        loadMoreState = result.value().isEnd ? QStringLiteral("noMore") : QStringLiteral("idle");
        addLog(QStringLiteral("✅ 找到 ") + QString::number(files.size()) + QStringLiteral(" 个文件/文件夹 (hasMore=") +
               (result.value().isEnd ? QStringLiteral("false") : QStringLiteral("true")) + QLatin1Char(')'));
    }
    // Runs for both outcomes; otherwise a failed listing would leave the card loading.
    isLoadingFiles = false;
    redraw();
}

void RcspConsoleState::beginUpload()
{
    isUploading = true;
    // Reset before the redraw, or the card would open with the final percentage of the previous
    // upload. Clearing isUploading at the end is left to the caller.
    uploadProgress = 0;
    redraw();
}

namespace rcsp_console {

QString stateText(UdiskConnectionState state)
{
    switch (state) {
    case UdiskConnectionState::disconnected:
        return QStringLiteral("未连接");
    case UdiskConnectionState::scanning:
        return QStringLiteral("扫描中");
    case UdiskConnectionState::connecting:
        return QStringLiteral("连接中");
    case UdiskConnectionState::connected:
        return QStringLiteral("已连接");
    case UdiskConnectionState::ready:
        return QStringLiteral("已就绪");
    }
    // With no default in the switch, compilers can warn about an enumerator that is not handled. A
    // value outside the enumerators falls through to this null string.
    return {};
}

QString storageTypeText(StorageType type)
{
    switch (type) {
    case StorageType::sdCard:
        return QStringLiteral("SD Card");
    case StorageType::usb:
        return QStringLiteral("USB");
    case StorageType::flash:
        return QStringLiteral("Flash");
    case StorageType::lineIn:
        return QStringLiteral("LineIn");
    }
    return {};
}

QString capacityText(std::optional<qint64> kb)
{
    if (!kb)
        return {};
    // The input is in KB, so 1048576 is one GB here, while the same number in fileSizeText counts
    // bytes and is one MB. For example, 512 gives "512 KB", 1536 gives "1.50 MB" and 1048576 gives
    // "1.00 GB".
    if (*kb >= 1048576)
        return QString::number(double(*kb) / 1048576.0, 'f', 2) + QStringLiteral(" GB");
    if (*kb < 1024)
        return QString::number(*kb) + QStringLiteral(" KB");
    return QString::number(double(*kb) / 1024.0, 'f', 2) + QStringLiteral(" MB");
}

QString fileSizeText(qint64 bytes)
{
    // The input is in bytes: 1023 gives "1023 B", 1536 gives "1.50 KB" and 1048576 gives "1.00
    // MB".
    if (bytes >= 1048576)
        return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(double(bytes) / 1024.0, 'f', 2) + QStringLiteral(" KB");
}

namespace {
// Only the name is lowered, so the endings must be given in lower case and with their dot.
// "Song.MP3" then matches ".mp3".
bool endsWithAny(const QString& name, std::initializer_list<const char*> endings)
{
    const QString lower = name.toLower();
    for (const char* e : endings)
        if (lower.endsWith(QLatin1String(e)))
            return true;
    return false;
}
} // namespace

bool isTempFile(const QString& name)
{
    // Only the end of the name counts, so "song.mp3.tmp" is temporary and not audio.
    return endsWithAny(name, {".tmp", ".temp", ".bak", ".swp"});
}

bool isAudioFile(const QString& name)
{
    return endsWithAny(name, {".mp3", ".wav", ".flac", ".aac", ".ogg", ".m4a", ".wma"});
}

QString entryIcon(const FileInfo& entry)
{
    // Folders are tested first because the other tests look at the name alone: a folder called
    // "mix.mp3" still gets the folder icon.
    if (!entry.isFile)
        return QStringLiteral("▣");
    if (isAudioFile(entry.name))
        return QStringLiteral("♪");
    if (isTempFile(entry.name))
        return QStringLiteral("◷");
    return QStringLiteral("≡");
}

// Tests in the same order as entryIcon so that icon and colour agree; a new kind of entry has to
// go into both.
QString entryTone(const FileInfo& entry)
{
    if (!entry.isFile)
        return QStringLiteral("amber");
    if (isAudioFile(entry.name))
        return QStringLiteral("purple");
    if (isTempFile(entry.name))
        return QStringLiteral("grey");
    return QStringLiteral("blue");
}

QString usedText(qint64 totalKb, qint64 freeKb)
{
    // For example, a total of 2048 KB with 512 KB free leaves 1536 KB used, shown as 1.50 MB
    // (75.0%).
    const qint64 used = totalKb - freeKb;
    QString text = QStringLiteral("已用: ") + QString::number(double(used) / 1024.0, 'f', 2) + QStringLiteral(" MB");
    if (totalKb > 0)
        text += QStringLiteral(" (") + QString::number(double(used) * 100.0 / double(totalKb), 'f', 1) +
                QStringLiteral("%)");
    return text;
}

QStringList mtuLines(int mtu)
{
    QStringList lines;
    const QString m = QString::number(mtu);
    lines << QStringLiteral("━━━━━━ 连接参数 ━━━━━━") << QStringLiteral("📊 实际协商 MTU: ") + m + QStringLiteral(" 字节");
    // The verdict is inferred from the MTU alone, which is why the lines speak of likelihood. 247
    // and above is the good case, below 185 the poor one, and 185 to 246 stays undecided.
    if (mtu >= 247) {
        lines << QStringLiteral("✅ DLE: 很可能支持 (MTU=") + m + QStringLiteral(", ACL 包可达 251 字节)")
              << QStringLiteral("   理论传输效率提升: ~9x");
    } else if (mtu < 185) {
        lines << QStringLiteral("❌ DLE: 可能不支持 (MTU=") + m + QStringLiteral(", ACL 包可能仅 27 字节)")
              << QStringLiteral("   传输速度受限");
    } else {
        lines << QStringLiteral("⚠️ DLE: 可能支持 (MTU=") + m + QLatin1Char(')');
    }
    // Three bytes of each packet go to the ATT header. An MTU of 247 leaves 244 bytes, and 244 *
    // 133 / 1024 gives 31.7 KB/s; an MTU of 185 gives 23.6.
    const double rate = double(mtu - 3) * 133.0 / 1024.0;
    lines << QStringLiteral("📈 理论最大速率: ~") + QString::number(rate, 'f', 1) + QStringLiteral(" KB/s")
          << QStringLiteral("   (实际速率受设备处理能力和环境影响)") << QStringLiteral("━━━━━━━━━━━━━━━━━━━━━━");
    return lines;
}

QStringList deviceInfoLines(const DeviceInfo& info)
{
    // Gives bare lower-case digits without padding, so 2748 becomes "abc"; the 0x is added where
    // it is used.
    auto hex = [](int v) { return QString::number(v, 16); };
    QStringList lines;
    lines << QStringLiteral("===== 设备认证信息 =====")
          << QStringLiteral("📱 UID: ") + QString::number(info.uid) + QStringLiteral(" (0x") + hex(info.uid) + QLatin1Char(')')
          << QStringLiteral("🏷️ PID: ") + QString::number(info.pid) + QStringLiteral(" (0x") + hex(info.pid) + QLatin1Char(')')
          << QStringLiteral("🏭 VID: ") + QString::number(info.vid) + QStringLiteral(" (0x") + hex(info.vid) + QLatin1Char(')')
          << QStringLiteral("💾 SDK类型: ") + QString::number(info.sdkType)
          << QStringLiteral("📡 最大MTU: ") + QString::number(info.maxMtu)
          << QStringLiteral("🔗 仅BLE: ") + (info.isBleOnly ? QStringLiteral("true") : QStringLiteral("false"));
    // An empty version text is treated like a missing one. The code then stands alone if it is
    // above 0, and otherwise no firmware line is written.
    if (info.version && !info.version->isEmpty())
        lines << QStringLiteral("💾 固件: ") + *info.version + QStringLiteral(" (") + QString::number(info.versionCode) +
                     QLatin1Char(')');
    else if (info.versionCode > 0)
        lines << QStringLiteral("💾 固件版本号: ") + QString::number(info.versionCode);
    if (info.address)
        lines << QStringLiteral("📍 EDR地址: ") + *info.address;
    if (info.bleAddress)
        lines << QStringLiteral("📍 BLE地址: ") + *info.bleAddress;
    // Only the number of key bytes is ever written; the bytes stay out of the log.
    if (!info.authKey)
        lines << QStringLiteral("🔐 认证密钥: 未返回");
    else
        lines << QStringLiteral("🔐 认证密钥: ") + QString::number(info.authKey->size()) + QStringLiteral(" 字节 ✓");
    lines << QStringLiteral("========================");
    return lines;
}

QString storageLine(const StorageDevice& d)
{
    return QStringLiteral("  - [") + QString::number(d.index) + QStringLiteral("] ") + d.name + QStringLiteral(" (") +
           storageTypeText(d.type) + QStringLiteral(") - ") + (d.online ? QStringLiteral("在线") : QStringLiteral("离线"));
}

QString entryLine(const FileInfo& e)
{
    return QStringLiteral("  ") + (e.isFile ? QStringLiteral("📄") : QStringLiteral("📁")) + QLatin1Char(' ') + e.name +
           QStringLiteral(" (cluster: ") + QString::number(e.cluster) + QLatin1Char(')');
}

// The selector is taken by value so that the coroutine frame shares its ownership; a reference
// could dangle while the dialog is open.
QCoro::Task<std::optional<QString>> pickOneFile(std::shared_ptr<FileSelector> selector)
{
    std::optional<QString> picked;
    try {
        picked = co_await selector->openFile(QString(), QList<FileTypeFilter>());
    } catch (const std::exception&) {
        // An exception from the dialog becomes none, so callers have a single case for "no file"
        // and need no handler of their own.
        picked.reset();
    }
    if (picked && picked->isEmpty())
        picked.reset();
    co_return picked;
}

JieliRcspService::UploadProgress uploadProgressInto(QPointer<RcspConsoleState> s, bool logTens)
{
    return [s, logTens](const TransferProgress& p) {
        // The service may hold this callback longer than the page lives; the QPointer then reads
        // null and the report is dropped.
        if (!s)
            return;
        const int percent = p.percent();
        s->uploadProgress = percent;
        // Tests each report by itself: 0 is logged as well, a repeated 50 is logged twice, and a
        // jump from 19 to 21 logs nothing.
        if (logTens && percent % 10 == 0)
            s->addLog(QStringLiteral("进度: ") + QString::number(percent) + QLatin1Char('%'));
        s->redraw();
    };
}

} // namespace rcsp_console

} // namespace vemora
