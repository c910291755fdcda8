#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <variant>

namespace vemora {

// A single-consumer stream of byte chunks, such as a response body arriving
// from the network. The producer adds chunks and then closes it or adds an
// error; the consumer listens once and may cancel, which tells the producer
// to stop (it watches `cancelled`). Events before the consumer listens are
// kept and handed over when it does; after the first error, the end or a
// cancel, nothing more is delivered. A handler may cancel the stream, or let
// go of its last owner, while it runs: whoever hands events in (a producer
// calling add(), close() or addError()) must not touch the stream after the
// call without checking that it still exists.
class ByteStream : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const QByteArray&)> onChunk;
        std::function<void()> onDone;
        std::function<void(const QString&)> onError;
    };

    using QObject::QObject;

    // Producer side.
    void add(const QByteArray& chunk);
    void close();
    void addError(const QString& error);

    // Consumer side.
    void listen(Handlers handlers);
    void cancel();

    bool isCancelled() const { return m_cancelled; }
    bool isDone() const { return m_done; }

signals:
    void cancelled();

private:
    struct Done {};
    struct Error {
        QString text;
    };
    using Event = std::variant<QByteArray, Done, Error>;
    void deliver(Event event);

    std::deque<Event> m_queued;
    Handlers m_handlers;
    bool m_listening = false;
    bool m_done = false;      // the producer ended it (close or error)
    bool m_cancelled = false; // the consumer went away
};

using ByteStreamPtr = std::shared_ptr<ByteStream>;

} // namespace vemora
