/*
 * Checks the order and the end of events in a byte stream between a producer and one listener.
 * Data added before anyone listens is kept and handed over on listen. Close, the first error or a
 * cancel ends the stream, and what the producer sends afterwards is dropped. The handlers may
 * cancel the stream or release its last owner while they run.
 */
#include "shared/core/byte_stream.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vemora;

namespace {
struct Recorder {
    QByteArray data;
    // A count rather than a flag, so that a second end would be noticed.
    int done = 0;
    QStringList errors;
    // The handlers capture this, so the recorder must stay in place for as long as the stream may
    // call them.
    ByteStream::Handlers handlers()
    {
        return {[this](const QByteArray& c) { data += c; }, [this] { ++done; },
                [this](const QString& e) { errors << e; }};
    }
};
} // namespace

TEST(ByteStreamTest, KeepsEventsUntilListenedAndEndsOnce)
{
    ByteStream stream;
    stream.add("ab");
    stream.add("c");
    Recorder r;
    stream.listen(r.handlers());
    EXPECT_EQ(r.data, "abc");
    stream.add("d");
    stream.close();
    stream.add("late");
    stream.addError(QStringLiteral("late"));
    EXPECT_EQ(r.data, "abcd");
    EXPECT_EQ(r.done, 1);
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_TRUE(stream.isDone());
}

TEST(ByteStreamTest, TheFirstErrorEndsTheStream)
{
    ByteStream stream;
    Recorder r;
    stream.listen(r.handlers());
    stream.add("x");
    stream.addError(QStringLiteral("reset"));
    stream.add("y");
    stream.close();
    EXPECT_EQ(r.data, "x");
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("reset")});
    // An error takes the place of the normal end: done is not reported, even though close()
    // follows.
    EXPECT_EQ(r.done, 0);
}

TEST(ByteStreamTest, CancelTellsTheProducerAndDropsWhatFollows)
{
    ByteStream stream;
    QSignalSpy cancelled(&stream, &ByteStream::cancelled);
    Recorder r;
    stream.listen({[&](const QByteArray& c) {
                       r.data += c;
                       // The cancel takes effect at once: "2" and the close that follow no longer
                       // reach the handler, and the producer is told a single time.
                       stream.cancel(); // from inside a handler
                   },
                   {}, {}});
    stream.add("1");
    stream.add("2");
    stream.close();
    EXPECT_EQ(r.data, "1");
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(stream.isCancelled());

    ByteStream finished;
    QSignalSpy none(&finished, &ByteStream::cancelled);
    finished.close();
    finished.cancel();
    EXPECT_EQ(none.count(), 0); // nothing to stop
}

// A handler may let go of the stream's last owner while it runs: the events
// still queued for it are not handed over, and the stream is not touched.
TEST(ByteStreamTest, AHandlerMayDropTheLastOwnerWhileQueuedEventsAreHandedOver)
{
    auto stream = std::make_shared<ByteStream>();
    stream->add("1");
    stream->add("2");
    stream->close();
    Recorder r;
    ByteStream* raw = stream.get();
    raw->listen({[&](const QByteArray& c) {
                     r.data += c;
                     stream.reset();
                 },
                 [&] { ++r.done; }, {}});
    EXPECT_FALSE(stream);
    EXPECT_EQ(r.data, "1");
    EXPECT_EQ(r.done, 0);
}
