/*
 * Checks the console log and the texts built from device numbers, without opening a console page.
 * The log tests feed lines to a ConsoleLog, look at it and at the panel attached to it, and then
 * try sample lines on the static colour rule. The RCSP tests call plain functions for MTU, sizes,
 * capacities and entry icons, mostly with inputs next to the points where the text changes.
 */
#include "console_fixture.h"

#include "features/device/providers/rcsp_console_state.h"
#include "features/device/widgets/console_log_panel.h"

#include <QListWidget>
#include <QRegularExpression>

using namespace vemora;
using namespace vemora::test;

TEST(ConsoleLog, KeepsTheNewestHundredLinesStampedNewestFirst)
{
    ConsoleLog log(true);
    // The panel is attached while the log is empty, so its rows and header have to follow the
    // later adds and the clear.
    ConsoleLogPanel panel(&log);
    for (int i = 1; i <= 101; ++i)
        log.add(QStringLiteral("line %1").arg(i));
    // The 101 adds are one over the limit. This stops the test on a wrong count, before first()
    // and last() could be called on an empty list.
    ASSERT_EQ(log.count(), 100);
    EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral("] line 101")));
    EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral("] line 2"))); // line 1 dropped
    // The stamp and the space after it take 11 characters, which is the length messages() in the
    // fixture cuts off.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] line 101$")).match(log.lines().first()).hasMatch());
    EXPECT_EQ(panel.headerCount(), QStringLiteral("100 条"));
    EXPECT_EQ(panel.list()->count(), 100);
    EXPECT_TRUE(panel.list()->item(0)->text().endsWith(QStringLiteral("line 101")));

    log.clear();
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(panel.headerCount(), QStringLiteral("0 条"));
}

TEST(ConsoleLog, ColoursLinesByTheirWordsFirstMatchWins)
{
    struct Case {
        const char* line;
        ConsoleLogTone rcsp;   // the RCSP console counts "❌" as a failure
        ConsoleLogTone native; // the native console does not
    };
    // Failure words win over the warning sign, so the row that opens with ⚠️ but contains 失败 is
    // red, and success wins over a mention of a warning. A bare ❌ is the one sample where the two
    // consoles differ.
    const Case cases[] = {
        {"❌ 设备未就绪", ConsoleLogTone::red, ConsoleLogTone::teal},
        {"连接失败", ConsoleLogTone::red, ConsoleLogTone::red},
        {"Error here", ConsoleLogTone::red, ConsoleLogTone::red},
        {"解析错误", ConsoleLogTone::red, ConsoleLogTone::red},
        {"✅ 上传完成", ConsoleLogTone::green, ConsoleLogTone::green},
        {"格式化成功，但有警告", ConsoleLogTone::green, ConsoleLogTone::green},
        {"⚠️ 已在根目录", ConsoleLogTone::yellow, ConsoleLogTone::yellow},
        {"❌ 失败: ⚠️", ConsoleLogTone::red, ConsoleLogTone::red},
        {"⚠️ 获取文件列表失败: x", ConsoleLogTone::red, ConsoleLogTone::red},
        {"连接状态: 已就绪", ConsoleLogTone::teal, ConsoleLogTone::teal},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(ConsoleLog::toneOf(line, true), c.rcsp) << c.line;
        EXPECT_EQ(ConsoleLog::toneOf(line, false), c.native) << c.line;
    }
}

TEST(RcspConsoleTexts, ConnectionParametersByMtu)
{
    struct Case {
        int mtu;
        const char* dle;
        const char* rate;
    };
    // Neighbouring values pin the limits: 247 is likely and 246 possible, 185 is still possible
    // and 184 unlikely. The rate differs by 0.1 across each of these steps.
    const Case cases[] = {
        {247, "✅ DLE: 很可能支持 (MTU=247, ACL 包可达 251 字节)", "31.7"},
        {246, "⚠️ DLE: 可能支持 (MTU=246)", "31.6"},
        {185, "⚠️ DLE: 可能支持 (MTU=185)", "23.6"},
        {184, "❌ DLE: 可能不支持 (MTU=184, ACL 包可能仅 27 字节)", "23.5"},
        {23, "❌ DLE: 可能不支持 (MTU=23, ACL 包可能仅 27 字节)", "2.6"},
    };
    for (const Case& c : cases) {
        const QStringList lines = rcsp_console::mtuLines(c.mtu);
        // The first texts are checked by position, so a line inserted before them breaks this
        // test; the rate may stand anywhere in the list.
        EXPECT_EQ(lines[1], QStringLiteral("📊 实际协商 MTU: ") + QString::number(c.mtu) + QStringLiteral(" 字节"));
        EXPECT_EQ(lines[2], QString::fromUtf8(c.dle));
        EXPECT_TRUE(lines.contains(QStringLiteral("📈 理论最大速率: ~") + QString::fromUtf8(c.rate) + QStringLiteral(" KB/s")))
            << c.mtu;
    }
}

TEST(RcspConsoleTexts, SizesCapacitiesUsageAndEntryIcons)
{
    using namespace rcsp_console;
    EXPECT_EQ(fileSizeText(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(fileSizeText(1024), QStringLiteral("1.00 KB"));
    EXPECT_EQ(fileSizeText(1048576), QStringLiteral("1.00 MB"));
    // Capacities are counted in KB, not bytes, so 1024 gives 1.00 MB here and 1.00 KB for a file.
    EXPECT_EQ(capacityText(1023), QStringLiteral("1023 KB"));
    EXPECT_EQ(capacityText(1024), QStringLiteral("1.00 MB"));
    EXPECT_EQ(capacityText(1048576), QStringLiteral("1.00 GB"));
    EXPECT_EQ(capacityText(std::nullopt), QString());
    // Total comes first, then free: 4096 - 1024 = 3072 KB used, which is 3.00 MB and 75.0% of the
    // total.
    EXPECT_EQ(usedText(4096, 1024), QStringLiteral("已用: 3.00 MB (75.0%)"));
    // Nothing to divide by: the percentage is left out, never "nan" or "inf".
    EXPECT_EQ(usedText(0, 0), QStringLiteral("已用: 0.00 MB"));

    // The false marks a folder, which must win over the audio ending of its name. The upper-case
    // names below show that endings match in either case.
    const rcsp::FileInfo folderLikeAudio{QStringLiteral(".mp3"), false, 1, 1};
    const rcsp::FileInfo audio{QStringLiteral("A.MP3"), true, 2, 1};
    const rcsp::FileInfo temp{QStringLiteral("X.TMP"), true, 3, 1};
    const rcsp::FileInfo other{QStringLiteral("notes.txt"), true, 4, 1};
    EXPECT_EQ(entryTone(folderLikeAudio), QStringLiteral("amber"));
    EXPECT_EQ(entryIcon(folderLikeAudio), QStringLiteral("▣"));
    EXPECT_EQ(entryTone(audio), QStringLiteral("purple"));
    EXPECT_EQ(entryTone(temp), QStringLiteral("grey"));
    EXPECT_EQ(entryIcon(temp), QStringLiteral("◷"));
    EXPECT_EQ(entryTone(other), QStringLiteral("blue"));
}
