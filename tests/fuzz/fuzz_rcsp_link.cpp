// The voice box's bytes on the link: notifications of any size reassembled
// into frames and read by the reply readers, and the authentication messages
// that come before any frame.
//
// Input: byte 0 picks the frame reader's payload limit, bytes 1-4 the sizes
// of the notifications (cycled; 0 is an empty one), the rest is what the box
// sends. The same bytes are also cut into authentication messages at 0xFF
// bytes and handed to an authentication in progress.
// Checks: the frames do not depend on how the bytes were cut; each frame read
// back from the codec's own encoding is the same frame; what the reader holds
// stays bounded; the authentication never succeeds unless the box sent the
// right answer and the confirmation word.
#include "features/device/services/jieli_rcsp/protocol/rcsp_auth.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_parser.h"
#include "utils/logger.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vemora;
using namespace vemora::rcsp;

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_rcsp_link: %s\n", what);
        std::abort();
    }
}

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static int argc = 1;
    static char name[] = "fuzz_rcsp_link";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // the authentication's step timer needs one
    vemora::log.setOutput([](const QString&) {});
}

void readFrame(const RcspFrame& frame)
{
    frame.toString();
    RcspParser::parseGetTargetInfo(frame);
    RcspParser::parseStorageDevices(frame);
    RcspParser::parseFreeSpace(frame);
    RcspParser::parseFileSize(frame);
    RcspParser::parseDeviceUUID(frame);
    RcspParser::parseAuthenticateResponse(frame);
    RcspParser::parseFormatResponse(frame);
    RcspParser::parseStopTransferReason(frame);
    if (frame.data.size() == 16)
        RcspParser::generateAuthCode(frame.data);

    // The codec's own encoding of the frame reads back as the same frame (a
    // response carries no wish for a response: that flag is not kept).
    RcspFrameCodec codec;
    RcspFrameOptions options;
    options.isResponse = frame.isResponse;
    options.needResponse = frame.needResponse;
    options.opCodeSn = frame.sn;
    options.status = frame.status;
    RcspFrame expected = frame;
    if (frame.isResponse)
        expected.needResponse = false;
    const QList<RcspFrame> back = codec.parseData(codec.buildFrame(frame.opCode, frame.data, options));
    check(back.size() == 1 && back.first() == expected, "a frame does not survive its own encoding");
}

void authenticate(const QByteArray& bytes)
{
    const QByteArray myRandom = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    RcspAuthenticator::Options options;
    options.random = [myRandom] { return myRandom; };
    bool succeeded = false;
    RcspAuthenticator auth([](const QByteArray&) {}, [&] { succeeded = true; }, [] {}, options);
    auth.startAuth();
    bool answered = false;
    bool confirmed = false;
    const QByteArray answer = RcspAuthenticator::encryptData(myRandom, options.keys);
    for (const QByteArray& message : bytes.split(char(0xFF))) {
        RcspAuthenticator::isAuthData(message);
        answered = answered || message == answer;
        confirmed = confirmed || message == QByteArray(1, char(0x02)) + options.keys.confirmWord;
        auth.handleAuthData(message);
    }
    check(!succeeded || (answered && confirmed), "authenticated without the right answer");
    check(succeeded == (auth.state() == AuthState::authenticated), "success and state disagree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    setUp();
    const int maxPayload = 1 + 16 * int(data[0]);
    const uint8_t* sizes = data + 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 5), qsizetype(size - 5));

    RcspFrameCodec whole(maxPayload);
    const QList<RcspFrame> frames = whole.parseData(bytes);
    check(whole.bufferedBytes() <= maxPayload + 10, "the reader holds more than one frame's bytes");

    if (sizes[0] % 64 || sizes[1] % 64 || sizes[2] % 64 || sizes[3] % 64) {
        RcspFrameCodec pieces(maxPayload);
        QList<RcspFrame> cut;
        for (qsizetype at = 0, i = 0; at < bytes.size(); ++i) {
            const qsizetype n = qMin<qsizetype>(sizes[i % 4] % 64, bytes.size() - at);
            cut += pieces.parseData(QByteArrayView(bytes).sliced(at, n));
            check(pieces.bufferedBytes() <= maxPayload + 10, "the reader holds more than one frame's bytes");
            at += n;
        }
        check(cut == frames, "notifications cut differently read differently");
    }

    for (const RcspFrame& frame : frames)
        readFrame(frame);
    authenticate(bytes);
    return 0;
}
