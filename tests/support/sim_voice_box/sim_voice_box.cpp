/*
 * Plays the device end of a framed Bluetooth protocol. Bytes from the app enter at written(),
 * which picks out authentication messages and cuts the rest into frames, and handleFrame() answers
 * those from an in-memory folder tree. Outgoing frames go from reply() or sendCommand() through
 * emitFrame(), which can join several, to notifyChunks(), which cuts them to the MTU. An upload is
 * driven from this end: name requests, then data windows, then a stop command with the result.
 * Fault settings bend single steps, and connected() resets the state of the link but not the
 * stored files.
 */
#include "sim_voice_box/sim_voice_box.h"

#include "features/device/services/jieli_rcsp/protocol/crc16.h"
#include "features/device/services/jieli_rcsp/protocol/link_cipher.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_parser.h"

#include <QRandomGenerator>

namespace vemora::test {

using namespace vemora::rcsp;

namespace {
const QString kWriteUuid = QStringLiteral("0000ae01-0000-1000-8000-00805f9b34fb");
const QString kNotifyUuid = QStringLiteral("0000ae02-0000-1000-8000-00805f9b34fb");

// The cast keeps bytes from 0x80 up positive where char is signed: 0xFE reads as 254, not -2.
int u8(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b[i]); }
// Big-endian, and it reads four bytes unchecked, so callers test the size first.
quint32 be32(const QByteArray& b, qsizetype i)
{
    return (quint32(u8(b, i)) << 24) | (quint32(u8(b, i + 1)) << 16) | (quint32(u8(b, i + 2)) << 8) | quint32(u8(b, i + 3));
}
// High byte first: 0x1234 is appended as 12 34.
void put16(QByteArray& out, quint32 v)
{
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}
void put32(QByteArray& out, quint32 v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
// Decodes little-endian UTF-16 up to a zero unit or the end; a lone last byte is ignored. 61 00 62
// 00 00 00 gives "ab".
QString utf16LeName(const QByteArray& bytes, qsizetype from)
{
    QString text;
    for (qsizetype i = from; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = char16_t(u8(bytes, i) | (u8(bytes, i + 1) << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}
// Builds an answer message, both to send the box's own and to check the app's against.
QByteArray answer(const LinkKeyMaterial& keys, const QByteArray& random)
{
    return QByteArray(1, char(0x01)) + LinkCipher::e1(keys.linkKey, random, keys.addressValue);
}
} // namespace

LinkKeyMaterial simLinkKeys()
{
    return LinkKeyMaterial{QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), QByteArray::fromHex("5a5a01020304"),
                           QByteArray("simw")};
}

DeviceCheckKey simCheckKey() { return DeviceCheckKey{QByteArray::fromHex("13579bdf2468ac"), 3, 7, 0x2B}; }

SimVoiceBox::Config SimVoiceBox::defaultConfig()
{
    Config config;
    config.keys = simLinkKeys();
    config.checkKey = simCheckKey();
    return config;
}

SimVoiceBox::SimVoiceBox(Config config, QObject* parent) : FakePeripheral(parent), m_config(std::move(config))
{
    // A config without usable keys gets the shared test keys, so both ends can agree on them by
    // default.
    if (!m_config.keys.isValid())
        m_config.keys = simLinkKeys();
    if (m_config.checkKey.keyWord.isEmpty())
        m_config.checkKey = simCheckKey();
    // Folders are keyed by cluster, with 0 as the root. The "music" entry has cluster 10, which is
    // the key its contents are stored under below.
    m_folders[0] = {
        SimEntry{QStringLiteral("music"), false, 10, {}, {}, false, 1},
        SimEntry{QStringLiteral("a.mp3"), true, 11, QByteArray(3000, 'a'), {}, false, 1},
        SimEntry{QStringLiteral("b.mp3"), true, 12, QByteArray(10, 'b'), {}, true, 1},
        SimEntry{QStringLiteral("old.tmp"), true, 13, QByteArray(5, 't'), {}, false, 1},
    };
    m_folders[10] = {SimEntry{QStringLiteral("中文.mp3"), true, 20, QByteArray(100, 'c'), {}, false, 1}};
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { sendCommand(0xC2, QByteArray(1, char(0))); });
}

BleScanResult SimVoiceBox::advertisement() const
{
    BleScanResult ad;
    ad.id = m_config.id;
    ad.name = m_config.name;
    ad.rssi = m_config.rssi;
    // The product id goes in low byte first (0x1234 as 34 12), between zero bytes and ahead of the
    // address.
    QByteArray data(2, char(0));
    data.append(char(m_config.pid & 0xFF));
    data.append(char((m_config.pid >> 8) & 0xFF));
    data.append(char(0));
    data.append(m_config.mac);
    ad.manufacturerData.insert(0x05D6, data);
    return ad;
}

QList<BleServiceInfo> SimVoiceBox::services() const
{
    if (servicesOverride)
        return *servicesOverride;
    BleServiceInfo generic{QStringLiteral("00001800-0000-1000-8000-00805f9b34fb"), {}};
    BleCharacteristicInfo write{kWriteUuid, true, true, false, false, false};
    BleCharacteristicInfo notify{kNotifyUuid, false, false, false, true, false};
    BleServiceInfo link{QStringLiteral("0000ae00-0000-1000-8000-00805f9b34fb"), {write, notify}};
    return {generic, link};
}

void SimVoiceBox::connected(FakeBleRadio* radio)
{
    // Half-received bytes, unsent frames and authentication progress of an earlier link are
    // forgotten, and serial numbers restart at 0. Folders, stored files and recorded frames are
    // kept.
    m_radio = radio;
    m_rx.clear();
    m_pending.clear();
    m_sn = 0;
    m_boxRandom.clear();
    m_appRandom.clear();
    m_appAnswerMatched = false;
    m_appConfirmed = false;
    m_heldAnswer.clear();
    m_upload = Upload{};
}

void SimVoiceBox::disconnected()
{
    // With no radio, the send methods drop their bytes.
    m_radio = nullptr;
    // connected() does not restart this timer, so the idle interval has to be set again after a
    // reconnect.
    m_idleTimer.stop();
    m_upload = Upload{};
}

void SimVoiceBox::setIdleInterval(std::chrono::milliseconds interval)
{
    if (interval.count() <= 0) {
        m_idleTimer.stop();
        return;
    }
    m_idleTimer.start(interval);
}

void SimVoiceBox::disconnectNow()
{
    // The radio calls disconnected() during this call, so m_radio is null afterwards.
    if (m_radio)
        m_radio->dropConnection(m_config.id);
}

QList<SimFrame> SimVoiceBox::receivedFrames(int opCode) const
{
    QList<SimFrame> frames;
    for (const auto& f : m_frames) {
        if (f.opCode == opCode)
            frames.append(f);
    }
    return frames;
}

// ---------------------------------------------------------------- bytes in

void SimVoiceBox::written(const QString& characteristicUuid, const QByteArray& value, bool)
{
    const auto startedAt = std::chrono::steady_clock::now();
    // The destructor adds the elapsed time on whichever return path is taken.
    struct Busy {
        std::chrono::nanoseconds& total;
        std::chrono::steady_clock::time_point start;
        ~Busy() { total += std::chrono::steady_clock::now() - start; }
    } busy{busyTime, startedAt};
    if (!characteristicUuid.toLower().contains(QStringLiteral("ae01")))
        return;
    // Authentication messages arrive whole, between frames.
    const bool authShape = (value.size() == 17 && (value[0] == 0x00 || value[0] == 0x01)) ||
                           (value.size() == 5 && value[0] == 0x02);
    // With a partial frame in the buffer, a 17-byte piece starting with 0x00 is more of that
    // frame, not a challenge.
    if (m_rx.isEmpty() && authShape) {
        m_authMessages.append(value);
        handleAuth(value);
        return;
    }
    m_rx.append(value);
    for (;;) {
        // Finds the start marker and drops what precedes it; when there is none the whole buffer
        // is dropped.
        const qsizetype start = m_rx.indexOf(QByteArray("\xFE\xDC\xBA", 3));
        if (start < 0) {
            m_rx.clear();
            return;
        }
        m_rx.remove(0, start);
        // Marker, flags, opcode and the two length bytes make 7; the length cannot be read before
        // they are in.
        if (m_rx.size() < 7)
            return;
        // The length counts what lies between itself and the end byte, so a frame takes length + 8
        // bytes. A command with 10 payload bytes has length 11, 19 bytes in total and its end byte
        // at index 18.
        const int length = (u8(m_rx, 5) << 8) | u8(m_rx, 6);
        if (m_rx.size() < length + 8)
            return;
        // A wrong end byte means the marker was false or the frame damaged. Only one byte is
        // removed, so that a real frame further on in the buffer is still found.
        if (u8(m_rx, length + 7) != 0xEF) {
            m_rx.remove(0, 1);
            continue;
        }
        SimFrame frame;
        const int flags = u8(m_rx, 3);
        // Bit 7 marks a command and bit 6 asks for a response: 0xC0 is a command that wants an
        // answer, 0x80 one that does not, 0x00 a response.
        frame.isResponse = (flags & 0x80) == 0;
        frame.needResponse = (flags & 0x40) != 0;
        frame.opCode = u8(m_rx, 4);
        // A response has a status byte ahead of the serial number, so its payload starts one byte
        // later and is one byte shorter for the same length.
        if (frame.isResponse) {
            frame.status = u8(m_rx, 7);
            frame.sn = u8(m_rx, 8);
            frame.data = m_rx.mid(9, length - 2);
        } else {
            frame.sn = u8(m_rx, 7);
            frame.data = m_rx.mid(8, length - 1);
        }
        m_rx.remove(0, length + 8);
        // Recorded before handling, so receivedFrames() also lists frames that get no reply.
        m_frames.append(frame);
        handleFrame(frame);
    }
}

// ---------------------------------------------------------------- bytes out

QByteArray SimVoiceBox::encodeFrame(int opCode, bool isResponse, bool needResponse, int sn, int status,
                                    const QByteArray& payload)
{
    QByteArray frame("\xFE\xDC\xBA", 3);
    frame.append(char(isResponse ? 0x00 : (needResponse ? 0xC0 : 0x80)));
    frame.append(char(opCode));
    // The length includes the serial number, and on responses the status: a payload of 3 bytes
    // gives 4 for a command and 5 for a response.
    put16(frame, quint32(payload.size() + (isResponse ? 2 : 1)));
    if (isResponse)
        frame.append(char(status));
    frame.append(char(sn & 0xFF));
    frame.append(payload);
    frame.append(char(0xEF));
    return frame;
}

QByteArray SimVoiceBox::encodeEntry(const SimEntry& entry)
{
    QByteArray name;
    // Latin-1 names take one byte per character and no terminator. Others are little-endian UTF-16
    // with two closing zero bytes, so "a" becomes 61 00 00 00.
    if (entry.latin1Name) {
        name = entry.name.toLatin1();
    } else {
        for (QChar c : entry.name) {
            name.append(char(c.unicode() & 0xFF));
            name.append(char(c.unicode() >> 8));
        }
        name.append(2, char(0));
    }
    QByteArray bytes;
    // Bit 0 marks a file, bit 1 a Latin-1 name, and bits 2 to 6 hold the device index. For device
    // 1, a.mp3 gives 0x05 and b.mp3, which is Latin-1, gives 0x07.
    bytes.append(char((entry.isFile ? 0x01 : 0x00) | (entry.latin1Name ? 0x02 : 0x00) | ((entry.devIndex & 0x1F) << 2)));
    put32(bytes, entry.cluster);
    bytes.append(2, char(0));
    // The name length is a single byte, so a UTF-16 name can have at most 126 units beside its
    // terminator.
    bytes.append(char(name.size()));
    bytes.append(name);
    return bytes;
}

void SimVoiceBox::sendRaw(const QByteArray& bytes)
{
    if (m_radio)
        m_radio->notify(m_config.id, kNotifyUuid, bytes);
}

void SimVoiceBox::notifyChunks(const QByteArray& bytes)
{
    if (!m_radio)
        return;
    // Three bytes of each notification are header: an MTU of 23 leaves 20.
    int size = m_radio->currentMtu(m_config.id) - 3;
    if (maxNotificationSize > 0)
        size = qMin(size, maxNotificationSize);
    // At least 1, otherwise the loop below would not advance.
    size = qMax(size, 1);
    for (qsizetype at = 0; at < bytes.size(); at += size)
        sendRaw(bytes.mid(at, size));
}

void SimVoiceBox::emitFrame(const QByteArray& frame)
{
    m_pending.append(garbageBeforeFrames + frame);
    // A full batch leaves at once. With framesPerNotification at 3, the first two frames wait for
    // the third, or for the timer on the next turn of the event loop, so a short batch is not
    // stuck.
    if (m_pending.size() >= qMax(1, framesPerNotification))
        flushPending();
    else
        QTimer::singleShot(0, this, [this] { flushPending(); });
}

void SimVoiceBox::flushPending()
{
    // Timers started for earlier frames of a batch find nothing left once it has gone out.
    if (m_pending.isEmpty())
        return;
    QByteArray joined;
    for (const auto& f : m_pending)
        joined.append(f);
    m_pending.clear();
    notifyChunks(joined);
}

void SimVoiceBox::sendCommand(int opCode, const QByteArray& payload, bool needResponse)
{
    const int sn = m_sn;
    // The box numbers its own commands, 255 being followed by 0; replies repeat the number of the
    // command they answer.
    m_sn = (m_sn + 1) & 0xFF;
    emitFrame(encodeFrame(opCode, false, needResponse, sn, 0, payload));
}

void SimVoiceBox::reply(const SimFrame& command, int status, const QByteArray& payload)
{
    // Kept for handleBrowse() and startUpload(), which go on only if the status was 0. A silent or
    // dropped reply leaves the intended status here.
    m_lastReplyStatus = status;
    if (silentOpCodes.contains(command.opCode))
        return;
    if (dropNextReplies > 0) {
        --dropNextReplies;
        return;
    }
    // A one-time status wins over a standing one and is used up. Replies dropped above do not
    // consume it.
    const int finalStatus = statusOnceFor.contains(command.opCode) ? statusOnceFor.take(command.opCode)
                                                                   : statusFor.value(command.opCode, status);
    m_lastReplyStatus = finalStatus;
    const int sn = wrongSn ? (command.sn + 1) & 0xFF : command.sn;
    const QByteArray frame = encodeFrame(command.opCode, true, false, sn, finalStatus, payload);
    // The frame is already built, so changing the settings during the delay does not alter it.
    if (replyDelay.count() > 0) {
        QPointer<SimVoiceBox> self(this);
        QTimer::singleShot(replyDelay, this, [self, frame] {
            if (self)
                self->emitFrame(frame);
        });
    } else {
        emitFrame(frame);
    }
}

// Bypasses emitFrame() and notifyChunks(), so the message arrives whole, in a notification of its
// own, without joined frames or leading garbage.
void SimVoiceBox::sendAuth(const QByteArray& message)
{
    if (m_radio)
        m_radio->notify(m_config.id, kNotifyUuid, message);
}

// ---------------------------------------------------------------- authentication

void SimVoiceBox::handleAuth(const QByteArray& message)
{
    if (authFault == AuthFault::silent)
        return;
    // 0x00 is a challenge, 0x01 the answer to one, 0x02 the confirm word.
    const int type = u8(message, 0);
    const LinkKeyMaterial& keys = m_config.keys;
    if (type == 0x00) {
        m_appRandom = message.mid(1);
        QByteArray boxAnswer = answer(keys, m_appRandom);
        // One flipped bit leaves the length and type byte intact, so only a comparison of the
        // contents can reject it.
        if (authFault == AuthFault::wrongAnswer)
            boxAnswer[9] = char(boxAnswer[9] ^ 0x01);
        if (authFault == AuthFault::reflectChallenge) {
            // Hands the app its own challenge, hoping to learn the answer to it.
            m_boxRandom = m_appRandom;
            sendAuth(QByteArray(1, char(0x00)) + m_appRandom);
            return;
        }
        m_boxRandom.resize(16);
        for (auto& b : m_boxRandom)
            b = char(QRandomGenerator::global()->bounded(256));
        const QByteArray challenge = QByteArray(1, char(0x00)) + m_boxRandom;
        if (authOrder == AuthOrder::answerFirst) {
            sendAuth(boxAnswer);
            sendAuth(challenge);
        } else {
            // The answer is held back until the app's answer has been checked.
            sendAuth(challenge);
            m_heldAnswer = boxAnswer;
        }
        return;
    }
    if (type == 0x01) {
        // Without a challenge sent on this link there is nothing to check the answer against.
        if (m_boxRandom.isEmpty())
            return;
        m_appAnswerMatched = message == answer(keys, m_boxRandom);
        // A wrong answer gets no message back; the app is left waiting.
        if (!m_appAnswerMatched)
            return;
        // An answer held back by the challenge-first order stays held in this case too.
        if (authFault == AuthFault::neverConfirm)
            return;
        QByteArray confirm(1, char(0x02));
        confirm.append(authFault == AuthFault::wrongConfirmWord ? QByteArray("nope") : keys.confirmWord);
        sendAuth(confirm);
        if (!m_heldAnswer.isEmpty()) {
            sendAuth(m_heldAnswer);
            m_heldAnswer.clear();
        }
        return;
    }
    if (type == 0x02)
        m_appConfirmed = message.mid(1) == keys.confirmWord;
}

// ---------------------------------------------------------------- commands

void SimVoiceBox::handleFrame(const SimFrame& frame)
{
    if (frame.isResponse) {
        // Of the app's responses only the one to a name request moves anything on; the others are
        // just recorded.
        if (frame.opCode == 0x20 && m_upload.active) {
            // The app's answer to a name request.
            const QString name = frame.data.size() >= 2 ? utf16LeName(frame.data, 2) : QString();
            m_answeredNames.append(name);
            m_upload.name = name;
            // With nameRequests at 2, the first answer triggers the second request and the second
            // answer opens the first data window. The last name received is the one the file is
            // stored under.
            if (m_upload.namesAsked < m_config.nameRequests)
                requestName();
            else
                requestWindow();
        }
        return;
    }
    switch (frame.opCode) {
    case 0x03:
        reply(frame, 0, m_config.targetInfo);
        break;
    case 0x07:
        reply(frame, 0, QByteArray(1, char(0xFF)) + m_config.sysInfoRecords);
        break;
    case 0x0C:
        handleBrowse(frame);
        break;
    case 0x1F:
        handleDelete(frame);
        break;
    case 0x21:
        reply(frame, 0, {});
        break;
    case 0x22:
        // The folders are emptied but their keys stay, so browsing folder 10 afterwards gives an
        // empty list and not status 2.
        for (auto it = m_folders.begin(); it != m_folders.end(); ++it)
            it->clear();
        reply(frame, 0, QByteArray(1, char(0)));
        break;
    case 0x1B:
        startUpload(frame);
        break;
    case 0x1E:
        // Data frames still on their way are ignored by handleData() from here on.
        m_upload = Upload{};
        reply(frame, 0, {});
        break;
    case 0x01:
        handleData(frame);
        break;
    case 0xFF:
        handleCustom(frame);
        break;
    default:
        // An unknown command gets a failure status, but only if it asked for a response.
        if (frame.needResponse)
            reply(frame, 1, {});
        break;
    }
}

// Searches each folder; the pointer leads into m_folders and is good only until the folders next
// change.
SimEntry* SimVoiceBox::findEntry(std::uint32_t cluster)
{
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
        for (auto& entry : *it) {
            if (entry.cluster == cluster)
                return &entry;
        }
    }
    return nullptr;
}

void SimVoiceBox::handleCustom(const SimFrame& frame)
{
    if (frame.data.isEmpty()) {
        reply(frame, 1, {});
        return;
    }
    const int sub = u8(frame.data, 0);
    // Numbers travel as decimal text and two zero bytes: 1024 becomes the characters 1024 followed
    // by 00 00.
    const auto number = [](qint64 value) { return QByteArray::number(value) + QByteArray(2, char(0)); };
    switch (sub) {
    case 0xA1:
        reply(frame, 0, m_config.uuid);
        break;
    case 0xA2:
        reply(frame, 0, number(m_config.freeKb));
        break;
    case 0xA3:
        reply(frame, 0, number(m_config.totalKb));
        break;
    case 0xA4: {
        // The cluster sits in bytes 6 to 9. A size set on the entry overrides the content's own,
        // so a test can report a size its content does not have.
        const SimEntry* entry = frame.data.size() >= 10 ? findEntry(be32(frame.data, 6)) : nullptr;
        if (!entry)
            reply(frame, 1, {});
        else
            reply(frame, 0, number(entry->size ? *entry->size : entry->content.size()));
        break;
    }
    case 0xA5: {
        const QByteArray code = frame.data.mid(1);
        const bool ok = code.size() == 16 && code == RcspParser::generateAuthCode(m_config.uuid, m_config.checkKey);
        // The verdict is in the payload, A5 00 for a match and A5 01 otherwise; the reply status
        // is 0 in both cases.
        reply(frame, 0, QByteArray::fromHex(ok ? "A500" : "A501"));
        break;
    }
    default:
        reply(frame, 1, {});
        break;
    }
}

void SimVoiceBox::handleBrowse(const SimFrame& frame)
{
    const QByteArray& d = frame.data;
    if (d.size() < 10) {
        reply(frame, 1, {});
        return;
    }
    const int readCount = u8(d, 1);
    const int startIndex = (u8(d, 2) << 8) | u8(d, 3);
    const int pathLength = (u8(d, 8) << 8) | u8(d, 9);
    // The path is a chain of 4-byte clusters whose last one names the folder. A path of 8 bytes is
    // read at offset 14; a missing or cut-off path means the root.
    std::uint32_t folder = 0;
    if (pathLength >= 4 && d.size() >= 10 + pathLength)
        folder = be32(d, 10 + pathLength - 4);
    if (!m_folders.contains(folder)) {
        reply(frame, 2, {});
        return;
    }
    reply(frame, 0, {});
    // Entries follow only a successful answer. If the reply was merely dropped by dropNextReplies,
    // they are still sent.
    if (m_lastReplyStatus != 0 || silentOpCodes.contains(0x0C))
        return;
    const QList<SimEntry>& entries = m_folders[folder];
    // Indexes count from 1, and 0 is treated as 1. In a folder of 4 entries, start 3 with count 10
    // sends the third and fourth, and a start past the end sends none.
    const int first = qMax(1, startIndex) - 1;
    const int last = qMin<int>(entries.size(), first + readCount);
    QByteArray chunk;
    int inChunk = 0;
    for (int i = first; i < last; ++i) {
        chunk.append(encodeEntry(entries[i]));
        if (++inChunk == qMax(1, m_config.entriesPerDataFrame)) {
            sendCommand(0x01, QByteArray(1, char(0x0C)) + chunk);
            chunk.clear();
            inChunk = 0;
        }
    }
    // Sends the last, partly filled data frame.
    if (!chunk.isEmpty())
        sendCommand(0x01, QByteArray(1, char(0x0C)) + chunk);
    if (withholdBrowseEnd)
        return;
    // The flag is 1 when the listing reached the folder's end. Reading 2 of 4 entries from the
    // start gives 0, which tells the app to ask again.
    sendCommand(0x0D, QByteArray(1, char(last >= entries.size() ? 1 : 0)));
}

void SimVoiceBox::handleDelete(const SimFrame& frame)
{
    if (frame.data.size() < 10) {
        reply(frame, 1, {});
        return;
    }
    const std::uint32_t cluster = be32(frame.data, 6);
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
        for (qsizetype i = 0; i < it->size(); ++i) {
            if (it->at(i).cluster == cluster) {
                // Only the first entry with this cluster goes, and the loop is left at once.
                // Deleting a folder's entry leaves its contents under their own key.
                it->removeAt(i);
                reply(frame, 0, {});
                return;
            }
        }
    }
    reply(frame, 1, {});
}

// ---------------------------------------------------------------- uploads

void SimVoiceBox::startUpload(const SimFrame& frame)
{
    const QByteArray& d = frame.data;
    if (d.size() < 10) {
        reply(frame, 1, {});
        return;
    }
    // Counts from 1 and includes refused attempts, so a value of 2 refuses the second upload
    // alone.
    if (++m_uploadsStarted == refuseUploadNumber) {
        reply(frame, 1, {});
        return;
    }
    m_upload = Upload{};
    // Size in bytes 0 to 3 and checksum in 4 and 5, both big-endian; the name starts at byte 8.
    m_upload.size = be32(d, 0);
    m_upload.crc = quint16((u8(d, 4) << 8) | u8(d, 5));
    m_upload.name = utf16LeName(d, 8);
    m_upload.active = true;
    QByteArray payload;
    // A negative packet size leaves the field out, giving an empty payload.
    if (m_config.packetSize >= 0)
        put16(payload, quint32(m_config.packetSize));
    reply(frame, 0, payload);
    // An overridden or silenced reply means the app was not told to go ahead, so the upload is
    // dropped before anything is requested.
    if (m_lastReplyStatus != 0 || silentOpCodes.contains(0x1B)) {
        m_upload = Upload{};
        return;
    }
    if (m_config.nameRequests > 0)
        requestName();
    else
        requestWindow();
}

void SimVoiceBox::requestName()
{
    ++m_upload.namesAsked;
    QByteArray payload;
    // The size goes out low byte first here, unlike in the start command: 3000 is sent as B8 0B 00
    // 00.
    for (int shift : {0, 8, 16, 24})
        payload.append(char((m_upload.size >> shift) & 0xFF));
    payload.append(8, char(0));
    sendCommand(0x20, payload, true);
}

void SimVoiceBox::requestWindow()
{
    if (!m_upload.active)
        return;
    // For these three limits a negative value means off, and 0 acts before the first window.
    // Cancelling is tested first, then stalling, then the early stop.
    if (cancelAfterWindows >= 0 && m_upload.windows >= cancelAfterWindows) {
        m_upload = Upload{};
        sendCommand(0x1E, {});
        return;
    }
    // The upload stays active but nothing more is asked for, so the app waits.
    if (stallAfterWindows >= 0 && m_upload.windows >= stallAfterWindows)
        return;
    if (stopSuccessAfterWindows >= 0 && m_upload.windows >= stopSuccessAfterWindows) {
        // Reports success although the file is incomplete, and stores nothing.
        m_upload = Upload{};
        sendCommand(0x1C, QByteArray(1, char(0)), true);
        return;
    }
    const qint64 offset = m_upload.data.size();
    // An upload of size 0 ends here without a window. A matching checksum reports stopReason,
    // which a test can set; a mismatch reports 1.
    if (offset >= qint64(m_upload.size)) {
        finishUpload(CRC16::calculate(m_upload.data) == m_upload.crc ? stopReason : 1);
        return;
    }
    m_upload.windowStart = offset;
    // The last window ends at the file's end. With 3000 bytes and windows of 1024, the third
    // covers 2048 to 3000, though the command still names the full window size.
    m_upload.windowEnd = qMin<qint64>(m_upload.size, offset + m_config.windowSize);
    ++m_upload.windows;
    QByteArray payload(1, char(0));
    put16(payload, quint32(m_config.windowSize));
    put32(payload, quint32(offset));
    sendCommand(0x1D, payload, false);
    // The same window again, as a duplicate request; it is not counted in windows.
    if (repeatWindows)
        sendCommand(0x1D, payload, false);
}

void SimVoiceBox::handleData(const SimFrame& frame)
{
    // Other data frames are ignored: the payload must start with 0x1D, and the byte after it is
    // skipped.
    if (!m_upload.active || frame.data.size() < 2 || u8(frame.data, 0) != 0x1D)
        return;
    // Bytes are taken in order of arrival, and what exceeds the window is cut off.
    if (m_upload.data.size() < m_upload.windowEnd)
        m_upload.data.append(frame.data.mid(2).left(m_upload.windowEnd - m_upload.data.size()));
    if (m_upload.data.size() >= m_upload.windowEnd)
        requestWindow();
}

void SimVoiceBox::finishUpload(int reason)
{
    // Only a success stores the file. A repeated name replaces the content in m_storedFiles but
    // adds another entry, with a new cluster, to the root folder.
    if (reason == 0) {
        const QString name = m_upload.name;
        m_storedFiles.insert(name, m_upload.data);
        m_folders[0].append(SimEntry{name, true, m_nextCluster++, m_upload.data, {}, false, 1});
    }
    // Cleared only after the name and data have been stored, and before the stop command, so later
    // data frames find no active upload.
    m_upload = Upload{};
    sendCommand(0x1C, QByteArray(1, char(reason)), true);
}

} // namespace vemora::test
