/*
 * Runs the frame codec, command builder and command queue against a simulated box over a fake
 * radio, with no hardware. Outgoing frames go through the queue; incoming chunks go to the codec,
 * which hands replies to the queue and appends other frames to a list that the tests wait on. That
 * shared list, boxCommands, grows while the event loop runs, so a test sends first and then waits
 * for the frames it expects. The later tests set fault switches on the box or play the app's side
 * of an upload by answering the box's requests.
 */
#include "features/device/services/jieli_rcsp/ble/ble_command_queue.h"
#include "features/device/services/jieli_rcsp/models/file_info.h"
#include "features/device/services/jieli_rcsp/protocol/crc16.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_commands.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_parser.h"
#include "features/device/services/jieli_rcsp/ble/ble_central_impl.h"
#include "sim_voice_box/sim_voice_box.h"

#include "qcoro_test_helpers.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

// The frame layers of the link (codec, builder, queue) over the fake radio and
// the simulated box, with a receive path like the link's.
class LinkHarness : public ::testing::Test {
protected:
    // Declaration order matters: link takes the address of radio, builder is made from codec and
    // queue takes the address of link, so each is constructed after what it uses and destroyed
    // before it.
    FakeBleRadio radio;
    SimVoiceBox box{SimVoiceBox::defaultConfig()};
    BleCentralImpl link{&radio};
    RcspFrameCodec codec;
    RcspCommandBuilder builder{codec};
    BleCommandQueue<RcspFrame> queue{&link, {}, CommandQueueTiming{200ms, 3, 3, 5ms}};
    QList<RcspFrame> boxCommands;

    void SetUp() override
    {
        radio.addPeripheral(&box);
        // Hooked up before connecting, so data that arrives during the connect is handled too.
        // Chunks need not line up with frames: the one codec object carries partial frames from
        // one call to the next.
        QObject::connect(&link, &BleManager::dataReceived, &link, [this](const QByteArray& chunk) {
            if (RcspAuthenticator_isAuth(chunk))
                return;
            codec.parseData(chunk, [this](RcspFrame&& frame) {
                // A reply is matched by op code and sequence number together. Several requests
                // here share op code 0xFF, so the op code alone would not tell their replies
                // apart.
                if (frame.isResponse)
                    queue.handleResponse(frame.opCode, frame.sn, frame);
                else
                    boxCommands.append(frame);
            });
        });
        vemora::test::runTask(link.connect(BleDevice{box.peripheralId(), {}, {}, {}, QStringLiteral("box"), 0}));
    }

    static bool RcspAuthenticator_isAuth(const QByteArray& c)
    {
        // Authentication packets are told apart by shape alone: 17 bytes starting with 0 or 1, or
        // 5 bytes starting with 2. They carry no frame, so they must not reach the codec.
        return (c.size() == 17 && (c[0] == 0 || c[0] == 1)) || (c.size() == 5 && c[0] == 2);
    }

    std::optional<RcspFrame> send(const QByteArray& frame, int opCode)
    {
        // The result is empty when no matching reply comes, even after resends. A reply with a
        // non-zero status still counts as a reply and is returned.
        return vemora::test::runTask(queue.send(frame, opCode), 5000);
    }

    QList<RcspFrame> commands(int opCode) const
    {
        QList<RcspFrame> out;
        for (const auto& f : boxCommands) {
            if (f.opCode == opCode)
                out.append(f);
        }
        return out;
    }

    // Lists a folder: the reply, then the entry frames up to the box's stop.
    std::pair<QList<FileInfo>, bool> list(QList<std::uint32_t> path, int offset = 1, int count = 10)
    {
        // Without this, entries of an earlier listing would be joined to the new ones, and the
        // wait for 0x0D would end at once on the old stop frame.
        boxCommands.clear();
        const auto reply = send(builder.buildStartFileBrowse(count, 0x102, offset, path), 0x0C);
        EXPECT_TRUE(reply && reply->status == 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !commands(0x0D).isEmpty(); }, 10000));
        QByteArray entries;
        // The first byte of each data frame is dropped and the rest is joined before parsing, so
        // an entry may span two frames.
        for (const auto& f : commands(0x01))
            entries += f.data.mid(1);
        const auto stop = commands(0x0D);
        // The flag is true when the stop frame's first byte is 1, which the box sends once the
        // folder has no further entries.
        return {FileInfo::parseAll(entries), !stop.isEmpty() && !stop[0].data.isEmpty() && stop[0].data[0] == 1};
    }
};

} // namespace

TEST_F(LinkHarness, TargetInformationUuidAndDeviceCheck)
{
    const auto info = RcspParser::parseGetTargetInfo(*send(builder.buildGetTargetInfo(), 0x03));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->vid, 0x05D6);
    EXPECT_EQ(info->pid, 0x0302);
    EXPECT_EQ(info->maxMtu, 244);
    EXPECT_EQ(info->version, QStringLiteral("V_1.2.3.4"));

    const auto uuid = RcspParser::parseDeviceUUID(*send(builder.buildGetDeviceUUID(), 0xFF));
    EXPECT_EQ(uuid, QStringLiteral("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));

    // The UUID text has spaces between its bytes; fromHex skips them, leaving the 16 raw bytes the
    // code is computed from.
    const QByteArray uuidBytes = QByteArray::fromHex(uuid->toLatin1());
    const auto accepted = send(builder.buildAuthenticate(RcspParser::generateAuthCode(uuidBytes, simCheckKey())), 0xFF);
    EXPECT_EQ(RcspParser::parseAuthenticateResponse(*accepted), AuthenticateResult::success);
    // The build's placeholder values are not the box's.
    const auto refused = send(builder.buildAuthenticate(RcspParser::generateAuthCode(uuidBytes)), 0xFF);
    EXPECT_EQ(RcspParser::parseAuthenticateResponse(*refused), AuthenticateResult::failed);
}

TEST_F(LinkHarness, StorageSpaceSizesDeleteAndFormat)
{
    const auto storages = RcspParser::parseStorageDevices(*send(builder.buildGetSysInfo(), 0x07));
    ASSERT_EQ(storages.size(), 1);
    EXPECT_EQ(storages[0].name, QStringLiteral("SD0"));
    EXPECT_EQ(storages[0].handle, 0x102u);

    EXPECT_EQ(RcspParser::parseFreeSpace(*send(builder.buildGetFreeSpace(), 0xFF)), 1024);
    EXPECT_EQ(RcspParser::parseTotalSpace(*send(builder.buildGetTotalSpace(), 0xFF)), 4096);
    EXPECT_EQ(RcspParser::parseFileSize(*send(builder.buildGetFileSize(11, 0x102), 0xFF)), 3000);
    // An unknown cluster still gets a reply, but it parses to no size.
    EXPECT_FALSE(RcspParser::parseFileSize(*send(builder.buildGetFileSize(999, 0x102), 0xFF)));

    EXPECT_EQ(send(builder.buildNotifyPrepareEnv(1), 0x21)->status, 0);
    EXPECT_EQ(send(builder.buildDeleteFileByCluster(13, 0x102, true), 0x1F)->status, 0);
    // The root starts with four entries, so three remain. Deleting the same cluster again is
    // answered with status 1, not with silence.
    EXPECT_EQ(list({0}).first.size(), 3);
    EXPECT_EQ(send(builder.buildDeleteFileByCluster(13, 0x102, true), 0x1F)->status, 1);

    const auto format = RcspParser::parseFormatResponse(*send(builder.buildFormatDevice(0x102), 0x22));
    EXPECT_EQ(format, std::make_pair(0, 0));
    // Listing an empty root still succeeds: list() itself expects status 0 and a stop frame.
    EXPECT_TRUE(list({0}).first.isEmpty());
}

TEST_F(LinkHarness, ListingsArriveInSeveralFrames)
{
    const auto [root, rootEnd] = list({0});
    ASSERT_EQ(root.size(), 4);
    // Reads the frames that the list() call above left in boxCommands, so it has to come before
    // the next list().
    EXPECT_GE(commands(0x01).size(), 2);
    EXPECT_TRUE(rootEnd);
    EXPECT_EQ(root[0].name, QStringLiteral("music"));
    EXPECT_FALSE(root[0].isFile);
    EXPECT_EQ(root[2].name, QStringLiteral("b.mp3")) << "8-bit name";

    // Offsets count from 1. Two of the four entries are asked for, so the box stops with more left
    // and the end flag is false.
    const auto [page, pageEnd] = list({0}, 1, 2);
    EXPECT_EQ(page.size(), 2);
    EXPECT_FALSE(pageEnd);

    // The path runs from the root, 0, down to the folder with cluster 10.
    const auto [sub, subEnd] = list({0, 10});
    ASSERT_EQ(sub.size(), 1);
    EXPECT_EQ(sub[0].name, QStringLiteral("中文.mp3"));
}

TEST_F(LinkHarness, StreamFaultsDoNotLoseFrames)
{
    // Stray bytes precede the frames and notifications are cut to one byte, so the codec has to
    // skip the former and assemble frames across many calls.
    box.garbageBeforeFrames = QByteArray::fromHex("00FE11DC");
    box.framesPerNotification = 3;
    box.maxNotificationSize = 1;
    const auto [root, end] = list({0});
    EXPECT_EQ(root.size(), 4);
    EXPECT_TRUE(end);

    box.maxNotificationSize = 7;
    box.garbageBeforeFrames.clear();
    // The same codec is still in use, so this also shows that the earlier noise left nothing
    // behind that spoils a later frame.
    EXPECT_TRUE(RcspParser::parseGetTargetInfo(*send(builder.buildGetTargetInfo(), 0x03)));
}

TEST_F(LinkHarness, ReplyFaults)
{
    box.dropNextReplies = 1;
    ASSERT_TRUE(send(builder.buildGetTargetInfo(), 0x03)) << "answered after the resend";
    // Two copies reached the box: the first, whose reply was dropped, and the resend.
    EXPECT_EQ(box.receivedFrames(0x03).size(), 2);

    box.statusFor.insert(0x0C, 1);
    // Uses send() directly because list() expects status 0 and would wait for a stop frame.
    EXPECT_EQ(send(builder.buildStartFileBrowse(10, 0x102, 1, {0}), 0x0C)->status, 1);

    box.replyDelay = 50ms;
    EXPECT_TRUE(send(builder.buildGetSysInfo(), 0x07));
    box.replyDelay = 0ms;

    box.wrongSn = true;
    EXPECT_FALSE(send(builder.buildGetFreeSpace(), 0xFF)) << "a reply with another sequence number matches nothing";
    box.wrongSn = false;

    // Unlike a single dropped reply, this leaves the resends unanswered too, so send() has to give
    // up and return empty. It comes last because the op code stays silent.
    box.silentOpCodes.insert(0x03);
    EXPECT_FALSE(send(builder.buildGetTargetInfo(), 0x03));
}

TEST_F(LinkHarness, IdleFramesAndDisconnect)
{
    box.setIdleInterval(10ms);
    // These frames answer no request, so they land in boxCommands; waiting for two shows that they
    // repeat.
    ASSERT_TRUE(QTest::qWaitFor([&] { return commands(0xC2).size() >= 2; }, 10000));
    box.disconnectNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.connectionState() == BleConnectionState::disconnected; }, 10000));
    EXPECT_FALSE(box.isConnected());
}

TEST_F(LinkHarness, UploadDrivenByTheBox)
{
    // 2500 is not a multiple of the 256-byte packet: nine full packets make 2304 bytes and the
    // last one holds 196.
    QByteArray file(2500, Qt::Uninitialized);
    for (int i = 0; i < file.size(); ++i)
        file[i] = char(i * 7);
    box.repeatWindows = true; // every window is asked for twice

    const auto announce = send(builder.buildStartLargeFileTransfer(CRC16::calculate(file), QStringLiteral("0a1b2c3d.tmp"),
                                                                   quint32(file.size())),
                               0x1B);
    ASSERT_TRUE(announce && announce->status == 0);
    ASSERT_EQ(announce->data, QByteArray::fromHex("0100")) << "packet size 256";

    // Answer the box's requests the way an upload does, until it stops.
    int handled = 0;
    int renameIndex = 0;
    qint64 lastOffset = -1;
    bool stopped = false;
    while (!stopped) {
        // Requests are taken by index and not removed, so those arriving while one is being
        // answered keep their order.
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxCommands.size() > handled; }, 10000));
        const RcspFrame request = boxCommands[handled++];
        if (request.opCode == 0x20) {
            queue.sendNoResponse(builder.buildLargeFileTransferGetNameResponse(QStringLiteral("song.mp3"), request.sn,
                                                                               renameIndex++, 0));
        } else if (request.opCode == 0x1D) {
            const auto& d = request.data;
            // The window size is two bytes, high byte first: 08 00 gives 2048. The casts stop a
            // byte of 0x80 or more from turning negative where char is signed.
            const int window = (static_cast<unsigned char>(d[1]) << 8) | static_cast<unsigned char>(d[2]);
            // The offset is four bytes, high byte first, read through hex text: 00 00 08 00
            // becomes "00000800", which is 2048.
            const qint64 offset = qint64(QByteArray::fromRawData(d.constData() + 3, 4).toHex().toLongLong(nullptr, 16));
            // lastOffset starts at -1 so that the first request, for offset 0, is not taken for a
            // repeat.
            if (offset == lastOffset)
                continue; // a repeated request for the window just written
            lastOffset = offset;
            // mid() stops at the end of the file, so a window reaching past it yields a shorter
            // chunk.
            const QByteArray chunk = file.mid(offset, window);
            for (qsizetype at = 0, index = 0; at < chunk.size(); at += 256, ++index) {
                RcspFrameOptions options;
                options.needResponse = false;
                // Each packet starts with the op code it serves and its index, which restarts at 0
                // for each window.
                const char head[2] = {char(0x1D), char(index)};
                queue.sendNoResponse(codec.buildFrame(0x01, QByteArrayView(head, 2), chunk.mid(at, 256), options));
            }
        } else if (request.opCode == 0x1C) {
            EXPECT_EQ(RcspParser::parseStopTransferReason(request), 0);
            queue.sendNoResponse(builder.buildStopLargeFileTransferResponse(request.sn));
            stopped = true;
        }
    }
    // The file is stored under the name given in the answer, not the temporary name from the
    // announcement.
    EXPECT_EQ(box.storedFiles().value(QStringLiteral("song.mp3")), file);
    EXPECT_EQ(box.answeredNames(), QStringList{QStringLiteral("song.mp3")});
}

TEST_F(LinkHarness, RepeatedNameRequestsAndStalledUpload)
{
    box.config().nameRequests = 3; // the name is taken twice
    // Set before the announcement, since that is what starts the box's requests.
    box.stallAfterWindows = 0;
    const QByteArray file(10, 'x');
    const auto announce =
        send(builder.buildStartLargeFileTransfer(CRC16::calculate(file), QStringLiteral("t.tmp"), 10), 0x1B);
    ASSERT_TRUE(announce && announce->status == 0);
    for (int index = 0; index < 3; ++index) {
        // Each answer waits for its own request, because it must echo that request's sequence
        // number.
        ASSERT_TRUE(QTest::qWaitFor([&] { return commands(0x20).size() > index; }, 10000));
        queue.sendNoResponse(builder.buildLargeFileTransferGetNameResponse(QStringLiteral("song.mp3"),
                                                                           commands(0x20)[index].sn, index, 0));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.answeredNames().size() == 3; }, 10000));
    // The index passed to the builder shapes the name: 0 leaves song.mp3 as it is, while 1 and 2
    // add 001 and 002 before the extension.
    EXPECT_EQ(box.answeredNames(), (QStringList{QStringLiteral("song.mp3"), QStringLiteral("song001.mp3"),
                                                QStringLiteral("song002.mp3")}));
    ASSERT_TRUE(waitForPostedEvents(3)); // what the last answer set off has reached the app
    EXPECT_TRUE(commands(0x1D).isEmpty()) << "a stalled box asks for no data";
}
