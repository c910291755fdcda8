/*
 * Drives the RCSP console page by clicks, drags and keys against a simulated box, and checks the
 * log lines, the page's state and the labels it shows. Most tests prepare the box, call open() and
 * connectByClicks(), act, and then wait for a log line or a state change, because the answers
 * arrive through the event loop. Widgets are read after refreshNow(), which brings the page up to
 * date with the state. Changes to the box that the connection's own fetch must see come before
 * connecting; those meant for a later request come after it.
 */
#include "rcsp_console_fixture.h"

#include "features/device/providers/rcsp_link_ops.h"
#include "features/device/widgets/console_log_panel.h"

#include <QCheckBox>
#include <QPushButton>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;

// ---------------------------------------------------------------- page, link and information

TEST_F(RcspConsoleTest, ScanConnectAndInformationByClicks)
{
    // The reply has to be in place before connecting, because the information lines come from the
    // fetch that follows the connection.
    box.config().targetInfo = QByteArray::fromHex("02001203051234070A05D603020001030D00F4030BAABB");
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;

    // The desktop's permission and capability lines, then the scan.
    EXPECT_LT(indexOf(log(), QStringLiteral("✅ 桌面端蓝牙权限由系统管理")),
              indexOf(log(), QStringLiteral("开始扫描杰理设备 (关键字: Lumbix)...")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("当前平台不支持 BLE 能力检测")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("已停止扫描")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("连接状态: 已就绪")));
    // Information lines in order; the key shows only its length.
    const int start = indexOf(log(), QStringLiteral("===== 设备认证信息 ====="));
    // Stops here if the heading is missing: with start at -1 the slice below would begin at the
    // first log line and compare unrelated text.
    ASSERT_GE(start, 0);
    const QStringList all = log();
    // Comparing a slice, not single lines, also checks that the three ids directly follow the
    // heading, in this order and with nothing between them.
    EXPECT_EQ(all.mid(start + 1, 3),
              (QStringList{QStringLiteral("📱 UID: 1 (0x1)"), QStringLiteral("🏷️ PID: 770 (0x302)"),
                           QStringLiteral("🏭 VID: 1494 (0x5d6)")}));
    // 4660 is 0x1234, and its four hex digits give the text 1.2.3.4.
    EXPECT_TRUE(hasLine(log(), QStringLiteral("💾 固件: V_1.2.3.4 (4660)")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("🔐 认证密钥: 2 字节 ✓")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("━━━━━━ 连接参数 ━━━━━━")));
    EXPECT_TRUE(waitLine(log(), QStringLiteral("✅ 总容量: 4.00 MB")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("✅ 剩余空间: 1.00 MB")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("✅ 找到 4 个文件/文件夹 (isEnd=true)")));

    // Cards: device, authentication, storage with its path line.
    EXPECT_EQ(labelText(page, QStringLiteral("value_连接状态")), QStringLiteral("已就绪"));
    EXPECT_NE(find(page, QStringLiteral("authCard")), nullptr);
    EXPECT_EQ(labelText(page, QStringLiteral("id_VID (厂商ID)")), QStringLiteral("0x05D6"));
    EXPECT_EQ(labelText(page, QStringLiteral("value_固件版本")), QStringLiteral("V_1.2.3.4 (4660)"));
    EXPECT_EQ(labelText(page, QStringLiteral("authKeyLabel")), QStringLiteral("认证密钥: 2 字节"));
    // The box's one storage is online: its kind reads "✓", the others "✗".
    const auto storages = state().link->storageDevices();
    // The calls to first() below need a non-empty list, so a wrong count has to end the test here.
    ASSERT_EQ(storages.size(), 1);
    EXPECT_TRUE(hasLine(log(), rcsp_console::storageLine(storages.first())));
    const QString usb = storages.first().type == StorageType::usb ? QStringLiteral("✓") : QStringLiteral("✗");
    const QString sd = storages.first().type == StorageType::sdCard ? QStringLiteral("✓") : QStringLiteral("✗");
    EXPECT_EQ(labelText(page, QStringLiteral("value_支持USB")), usb);
    EXPECT_EQ(labelText(page, QStringLiteral("value_支持SD卡")), sd);
    EXPECT_EQ(find<QLabel>(page, QStringLiteral("value_支持SD卡"))->property("consoleTone").toString(),
              sd == QStringLiteral("✓") ? QStringLiteral("teal") : QStringLiteral("red"));
    EXPECT_EQ(labelText(page, QStringLiteral("pathLine")), QStringLiteral("路径: /根目录"));
    // The root has no parent folder, so no back button is shown there.
    EXPECT_EQ(find(page, QStringLiteral("browserBackButton")), nullptr);
    // 4.00 MB in total less 1.00 MB free leaves 3.00 MB used, and 3 / 4 = 75.0%.
    EXPECT_EQ(labelText(page, QStringLiteral("usedLabel")), QStringLiteral("已用: 3.00 MB (75.0%)"));

    // The secondary check switch logs, clears the result and hides the button.
    clickOn(page, QStringLiteral("secondaryAuthSwitch"));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("🔓 二次认证已禁用")));
    page->refreshNow();
    EXPECT_EQ(find(page, QStringLiteral("secondaryAuthButton")), nullptr);
}

TEST_F(RcspConsoleTest, NoFirmwareTextNoCodeAndNoKey)
{
    box.config().targetInfo = QByteArray::fromHex("020012070A05D603020001030D00F4");
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    // With no version in the reply the firmware line and both firmware rows are left out
    // altogether, while a missing key is still reported, in amber.
    EXPECT_EQ(countContaining(log(), QStringLiteral("💾 固件")), 0);
    EXPECT_TRUE(hasLine(log(), QStringLiteral("🔐 认证密钥: 未返回")));
    EXPECT_EQ(find(page, QStringLiteral("value_固件版本")), nullptr);
    EXPECT_EQ(find(page, QStringLiteral("value_固件版本号")), nullptr);
    EXPECT_EQ(labelText(page, QStringLiteral("authKeyLabel")), QStringLiteral("⚠ 认证密钥: 未返回"));
    EXPECT_EQ(find<QLabel>(page, QStringLiteral("authKeyLabel"))->property("consoleTone").toString(), QStringLiteral("amber"));
}

TEST_F(RcspConsoleTest, AFailedConnectKeepsTheDeviceCardInRed)
{
    open();
    click(QStringLiteral("scanButton"));
    ASSERT_TRUE(waitContaining(log(), QStringLiteral("发现设备: ")));
    // Set only after the scan has found the box, so that the row to click exists and the
    // connection alone fails.
    radio.failNextConnects(3);
    click(QStringLiteral("connectButton_") + box.peripheralId());
    ASSERT_TRUE(waitContaining(log(), QStringLiteral("❌ 连接失败: 连接失败: ")));
    page->refreshNow();
    EXPECT_EQ(labelText(page, QStringLiteral("value_连接状态")), QStringLiteral("未连接"));
    EXPECT_EQ(find<QLabel>(page, QStringLiteral("value_连接状态"))->property("consoleTone").toString(), QStringLiteral("red"));
    EXPECT_EQ(find(page, QStringLiteral("authCard")), nullptr);
    EXPECT_EQ(find(page, QStringLiteral("storageCard")), nullptr);
    // The row keeps its connect button, so the user can try again without another scan.
    EXPECT_NE(find(page, QStringLiteral("connectButton_") + box.peripheralId()), nullptr);
}

TEST_F(RcspConsoleTest, QuickTestWithoutABoxEndsBetweenItsBanners)
{
    // open() always uses the fixture's radio, which has the box on it. The same steps are done by
    // hand here over a radio without peripherals.
    FakeBleRadio empty;
    auto made = std::make_shared<JieliRcspService>(&empty, fastOptions());
    // TearDown() waits for this pointer to expire, so it must follow the link made here.
    link = made;
    page = new JieliRcspConsolePage(f.container(), nullptr, made);
    history = std::make_unique<LogHistory>(&page->consoleLog());
    page->show();
    clickOn(page, QStringLiteral("quickTestButton"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("========== 快速测试完成 =========="), 15000));
    const int begin = indexOf(log(), QStringLiteral("========== 开始快速测试 =========="));
    const int none = indexOf(log(), QStringLiteral("未发现设备，测试终止"));
    const int end = indexOf(log(), QStringLiteral("========== 快速测试完成 =========="));
    EXPECT_TRUE(begin >= 0 && begin < none && none < end);
    EXPECT_LT(indexOf(log(), QStringLiteral("已停止扫描")), none);
    // This line is waited for, not just looked up, since its place relative to the closing banner
    // isn't fixed by the test.
    EXPECT_TRUE(waitLine(log(), QStringLiteral("扫描完成，共发现 0 个设备")));
}

TEST_F(RcspConsoleTest, QuickTestConnectsTheFirstBoxAndReadsItsStorageOnceSettled)
{
    open();
    // These times belong to the page's own link operations, so they can be set only once open()
    // has made the page, and must be set before the click starts the test.
    page->linkOps().quickScanTime = 1500ms;
    page->linkOps().quickSettleTime = 100ms;
    clickOn(page, QStringLiteral("quickTestButton"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("========== 快速测试完成 =========="), 15000));
    const QStringList lines = log();
    const int begin = indexOf(lines, QStringLiteral("========== 开始快速测试 =========="));
    const int connected = indexOf(lines, QStringLiteral("✅ 设备连接成功"));
    const int end = indexOf(lines, QStringLiteral("========== 快速测试完成 =========="));
    EXPECT_TRUE(begin >= 0 && begin < connected && connected < end);
    EXPECT_EQ(indexOf(lines, QStringLiteral("未发现设备，测试终止")), -1);
    // The storage is read after the connection's own fetch, and the test
    // ends only once that read has answered (the link answers in order).
    const QStringList untilEnd = lines.mid(0, end);
    // One of the two reads comes from the connection's own fetch and the other from the quick
    // test. Cutting the log at the closing banner shows that both were answered before the test
    // reported its end.
    EXPECT_EQ(countContaining(untilEnd, QStringLiteral("📡 获取存储设备列表...")), 2);
    EXPECT_EQ(countContaining(untilEnd, QStringLiteral("✅ 找到 1 个存储设备:")), 2);
}

TEST_F(RcspConsoleTest, ClosingWhileConnectedDisconnectsOnlyTheConsolesLink)
{
    // Another link (as the shared one would be) to a second box stays up.
    auto otherConfig = SimVoiceBox::defaultConfig();
    // A different id keeps the two boxes apart on the one radio they share.
    otherConfig.id = QStringLiteral("sim-box-2");
    SimVoiceBox other(otherConfig);
    other.setIdleInterval(100ms);
    radio.addPeripheral(&other);
    JieliRcspService shared(&radio, fastOptions());
    const BleDevice otherDevice{other.peripheralId(), {}, {}, {}, QStringLiteral("Lumbix Sim Box"), 0};
    ASSERT_TRUE(runTask(shared.connect(otherDevice, false), 8000).isOk());

    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(box.isConnected());
    // The QPointer turns null with this, so the delete in TearDown() does nothing. Disposing goes
    // on after the page is gone, hence the wait for the link to expire before the box is checked.
    delete page.data();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.expired(); }, 5000));
    EXPECT_FALSE(box.isConnected());
    EXPECT_TRUE(other.isConnected());
    EXPECT_EQ(shared.connectionState(), UdiskConnectionState::ready);
    // No page owns this link, so the test has to dispose it itself, while the second box it is
    // connected to still exists.
    runTask(shared.dispose());
}

// ---------------------------------------------------------------- storage and files

// Pulling the browser down lists the folder again; pulling it up at its end
// loads the next page, until the end of the folder.
TEST_F(RcspConsoleTest, PullingDownRefreshesAndPullingUpLoadsMore)
{
    // 4 entries at the start and 8 more make 12. The first page takes ten, so there are two left
    // for the pull at the end of the list.
    auto& root = box.folders()[0];
    for (int i = 0; i < 8; ++i)
        root.append(SimEntry{QStringLiteral("f%1.wav").arg(i), true, std::uint32_t(30 + i), QByteArray(2048, 'w'), {}, false, 1});
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(hasLine(log(), QStringLiteral("✅ 找到 10 个文件/文件夹 (isEnd=false)")));
    // Shortens how long the finished header stays, which the wait for an empty header below
    // depends on.
    page->findChild<PullRefreshController*>()->settleTime = 100ms;
    page->refreshNow();
    FileListHand hand(page);
    ASSERT_NE(hand.list(), nullptr);
    EXPECT_EQ(hand.header(), QString());
    EXPECT_EQ(hand.footer(), QStringLiteral("上拉加载更多"));

    // Down: a short pull says what to do, a longer one what letting go does.
    const int listings = countContaining(log(), QStringLiteral("📂 获取文件列表..."));
    hand.drag(20);
    EXPECT_EQ(hand.header(), QStringLiteral("下拉刷新"));
    hand.drag(PullRefreshController::kArmDistance + 20);
    EXPECT_EQ(hand.header(), QStringLiteral("松手刷新"));
    hand.letGo();
    page->refreshNow();
    EXPECT_EQ(hand.header(), QStringLiteral("刷新中..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hand.header() == QStringLiteral("刷新完成"); }, 8000));
    EXPECT_EQ(countContaining(log(), QStringLiteral("📂 获取文件列表...")), listings + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hand.header().isEmpty(); }, 5000));

    // A pull that is let go short of the distance does nothing.
    hand.drag(20);
    hand.letGo();
    EXPECT_EQ(hand.header(), QString());

    // Up, at the end of the list.
    page->refreshNow();
    hand.scrollToEnd();
    // A negative distance pulls up. It goes 20 beyond the arming distance, so letting go loads the
    // next page.
    hand.drag(-(PullRefreshController::kArmDistance + 20));
    EXPECT_EQ(hand.footer(), QStringLiteral("松手加载更多"));
    hand.letGo();
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 加载了 2 个文件/文件夹 (总计: 12, isEnd=true)")));
    page->refreshNow();
    EXPECT_EQ(hand.footer(), QStringLiteral("没有更多文件了"));
    // The end stays the end.
    hand.scrollToEnd();
    hand.drag(-(PullRefreshController::kArmDistance + 20));
    EXPECT_EQ(hand.footer(), QStringLiteral("没有更多文件了"));
    hand.letGo();
    // The first pull up logged this line once; the second, made at the end of the folder, must not
    // add another.
    EXPECT_EQ(countContaining(log(), QStringLiteral("📂 加载更多文件...")), 1);
}

TEST_F(RcspConsoleTest, BrowsingPagesFoldersAndTheEndOfAFolder)
{
    // Twelve entries: the first listing takes ten, the next page the rest.
    auto& root = box.folders()[0];
    for (int i = 0; i < 8; ++i)
        root.append(SimEntry{QStringLiteral("f%1.wav").arg(i), true, std::uint32_t(30 + i), QByteArray(2048, 'w'), {}, false, 1});
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(hasLine(log(), QStringLiteral("✅ 找到 10 个文件/文件夹 (isEnd=false)")));

    click(QStringLiteral("browserRefreshButton"));
    // The sizes are fetched apart from the listing, so both flags have to clear before a row can
    // be expected to show its size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().isLoadingFiles && !state().isFetchingSizes; }, 5000));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("  📄 a.mp3: 2.93 KB")));
    page->refreshNow();
    EXPECT_EQ(labelText(page, QStringLiteral("entryDetail_11")), QStringLiteral("2.93 KB (cluster: 11)"));
    EXPECT_EQ(labelText(page, QStringLiteral("entryDetail_10")), QStringLiteral("文件夹"));

    click(QStringLiteral("loadMoreFooter"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 加载了 2 个文件/文件夹 (总计: 12, isEnd=true)")));
    page->refreshNow();
    // Cluster 37 is the last entry added (30 + 7). It came with the second page, and its row shows
    // the cluster alone, without a size.
    EXPECT_EQ(labelText(page, QStringLiteral("entryDetail_37")), QStringLiteral("cluster: 37"));

    // Past the end: a line and nothing sent to the box.
    const int browses = box.receivedFrames(0x0C).size();
    click(QStringLiteral("loadMoreFooter"));
    EXPECT_TRUE(waitLine(log(), QStringLiteral("⚠️ 已加载所有文件")));
    // Gives a stray request time to reach the box; without the pause the comparison could pass too
    // early.
    QTest::qWait(100);
    EXPECT_EQ(box.receivedFrames(0x0C).size(), browses);

    // Into the folder and back.
    click(QStringLiteral("openFolder_10"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 找到 1 个文件/文件夹 (hasMore=false)")));
    page->refreshNow();
    EXPECT_EQ(labelText(page, QStringLiteral("pathLine")), QStringLiteral("路径: /根目录/10"));
    click(QStringLiteral("browserBackButton"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("📂 返回上级目录...")));
    // Going back lists the parent from its beginning, so ten entries are shown again and not the
    // twelve loaded before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().files.size() == 10; }, 5000));
}

// A folder opens from anywhere on its row, and from the keyboard.
TEST_F(RcspConsoleTest, AFolderRowOpensByAClickOnItOrByTheKeyboard)
{
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    // Shared by the click and key cases: checks that the folder was entered, then goes back to the
    // root's 4 entries. An ASSERT in a lambda leaves only the lambda, so the callers check
    // HasFatalFailure() afterwards.
    auto enteredAndBack = [&] {
        EXPECT_TRUE(waitLine(log(), QStringLiteral("📂 进入文件夹: music"))) << log().join("\n").toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return state().files.size() == 1; }, 5000));
        page->refreshNow();
        EXPECT_EQ(labelText(page, QStringLiteral("pathLine")), QStringLiteral("路径: /根目录/10"));
        // Clears the recorded lines so that the next round can't match this round's entry line. It
        // also lets the last check of the test expect a count of 0.
        history->all.clear();
        click(QStringLiteral("browserBackButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return state().files.size() == 4 && !state().isLoadingFiles; }, 5000));
        page->refreshNow();
        QCoreApplication::processEvents();
    };

    // The row shown now (a rebuilt list replaces its rows).
    auto folderRow = [&]() -> QAbstractButton* {
        page->refreshNow();
        QCoreApplication::processEvents();
        // Several buttons can carry this name at once, so the first visible one is taken and
        // hidden ones are passed over.
        for (auto* b : page->findChildren<QAbstractButton*>(QStringLiteral("openFolder_10")))
            if (b->isVisible())
                return b;
        return nullptr;
    };
    // Loading has to be over before a row is picked, since a rebuild of the list would replace the
    // row the pointer refers to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().isLoadingFiles && !state().isFetchingSizes; }, 5000));

    // A click on the folder's name, away from its chevron.
    QAbstractButton* row = folderRow();
    ASSERT_NE(row, nullptr);
    auto* name = row->findChild<QLabel*>(QStringLiteral("entryName_10"));
    ASSERT_NE(name, nullptr);
    // The event goes to the row itself, so the centre of the label is first translated into the
    // row's coordinates.
    QTest::mouseClick(row, Qt::LeftButton, {}, name->mapTo(row, name->rect().center()));
    enteredAndBack();
    if (HasFatalFailure())
        return;

    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(int(key));
        // Looked up anew for each key, because entering the folder and coming back has rebuilt the
        // list and the earlier pointer may be dangling.
        QAbstractButton* folder = folderRow();
        ASSERT_NE(folder, nullptr);
        // The policy is a set of flags, so it is masked: a row that also takes focus by click
        // passes as well.
        EXPECT_EQ(folder->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        folder->setFocus(Qt::TabFocusReason);
        QTest::keyClick(folder, key);
        enteredAndBack();
        if (HasFatalFailure())
            return;
    }
    // A file's row opens nothing.
    QWidget* fileName = page->findChild<QLabel*>(QStringLiteral("entryName_11"));
    ASSERT_NE(fileName, nullptr);
    QTest::mouseClick(fileName, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(countContaining(log(), QStringLiteral("📂 进入文件夹")), 0);
}

// Names the box reports are text, never markup: every label of the console
// that shows one shows it as it is.
TEST_F(RcspConsoleTest, NamesFromTheBoxAreShownAsPlainText)
{
    // A QLabel left on its default format detects tags like these and would render them, showing a
    // red x in place of the name.
    const QString markup = QStringLiteral("<b><font color=red>x</font></b>.mp3");
    box.folders()[0].append(SimEntry{markup, true, 50, QByteArray(10, 'x'), {}, false, 1});
    box.folders()[0].append(SimEntry{QStringLiteral("<i>dir</i>"), false, 51, {}, {}, false, 1});
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    // The 4 entries of the box and the 2 added here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().files.size() == 6; }, 5000));
    page->refreshNow();
    EXPECT_EQ(labelText(page, QStringLiteral("entryName_50")), markup);
    EXPECT_EQ(labelText(page, QStringLiteral("entryName_51")), QStringLiteral("<i>dir</i>"));
    int markedUp = 0;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->text().contains(QLatin1Char('<')))
            continue;
        ++markedUp;
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << label->objectName().toStdString() << ": " << label->text().toStdString();
    }
    // Keeps the loop from passing for want of labels: at least the file's and the folder's name
    // must have been checked.
    EXPECT_GE(markedUp, 2);
}

TEST_F(RcspConsoleTest, DeleteRemovesTheRowAndReadsTheFreeSpaceQuietly)
{
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    // Changed after connecting, where 1.00 MB was read, so the state can reach 2048 KB only by a
    // new read after the deletion.
    box.config().freeKb = 2048;
    click(QStringLiteral("deleteButton_11"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 文件已删除")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().freeSpace == 2048; }, 5000));
    for (const auto& e : state().files)
        EXPECT_NE(e.cluster, 11u);
    // 2048 KB would be logged as 2.00 MB. The read after a deletion updates the state without that
    // line.
    EXPECT_FALSE(hasLine(log(), QStringLiteral("✅ 剩余空间: 2.00 MB")));
}

TEST_F(RcspConsoleTest, ARefusedFormatExplainsAnAcceptedOneEmptiesAndRefills)
{
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    // Shortens the pause before the refill. The checks for an emptied state below run within this
    // pause, right after the success line, so it can't be cut to nothing.
    page->storageOps().refillDelay = 200ms;

    // While this status is set the box refuses the format command; taking it out again below lets
    // the second attempt through.
    box.statusFor.insert(0x22, 1);
    click(QStringLiteral("formatButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() != nullptr; }, 10000));
    clickOn(dialog(), QStringLiteral("confirmButton"));
    ASSERT_TRUE(waitContaining(log(), QStringLiteral("❌ 格式化失败: ")));
    // The confirmation may already be closed and the error not yet open, so dialog() can be null
    // here and is tested before use.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() && dialog()->findChild<QWidget*>(QStringLiteral("formatErrorDialog")); }, 10000));
    clickOn(dialog(), QStringLiteral("formatErrorOk"));
    // The error dialog must be gone first, or the next wait for an open dialog would be met by
    // this one and the click would miss the confirmation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, 10000));

    box.statusFor.remove(0x22);
    click(QStringLiteral("formatButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() != nullptr; }, 10000));
    clickOn(dialog(), QStringLiteral("confirmButton"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 格式化成功！")));
    // Read directly from the state and without waiting, since the refill will soon set these
    // values again.
    EXPECT_TRUE(state().files.isEmpty());
    EXPECT_FALSE(state().totalSpace.has_value());
    EXPECT_FALSE(state().freeSpace.has_value());
    page->refreshNow();
    EXPECT_EQ(find(page, QStringLiteral("totalChip")), nullptr);
    // Refilled after the pause.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().totalSpace.has_value() && state().freeSpace.has_value(); }, 5000));
    EXPECT_TRUE(waitContaining(log(), QStringLiteral("📂 获取文件列表... (路径深度: 1)")));
}

TEST_F(RcspConsoleTest, UploadLogsEachMultipleOfTenOncePerReport)
{
    // Set before connecting. At 512 the 5000-byte file is about 9.8 windows long.
    box.config().windowSize = 512;
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    selector->openAnswer = QStringList{writeFile(QStringLiteral("song.mp3"), 5000)};
    click(QStringLiteral("uploadButton"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 上传完成!"), 15000));
    // 5000 / 1024 = 4.88, shown as 4.9.
    EXPECT_TRUE(hasLine(log(), QStringLiteral("✅ 已选择文件: song.mp3 (4.9 KB)")));
    EXPECT_TRUE(waitContaining(log(), QStringLiteral("📤 开始上传到: ")));
    EXPECT_EQ(countContaining(log(), QStringLiteral("进度: 100%")), 1);
    for (const QString& m : log())
        if (m.startsWith(QStringLiteral("进度: "))) {
            // mid(4) drops the two characters, the colon and the space of the prefix, and
            // chopped(1) the percent sign: "进度: 50%" becomes 50, and 50 % 10 is 0.
            EXPECT_EQ(m.mid(4).chopped(1).toInt() % 10, 0) << m.toStdString();
        }
    EXPECT_TRUE(box.storedFiles().contains(QStringLiteral("song.mp3")));
    // The dialog asked for one file.
    EXPECT_EQ(selector->openOneCalls, 1);
    // The selector has separate calls for one file and for several; the upload must use the first,
    // once, and never the second.
    EXPECT_EQ(selector->openCalls, 0);
}
