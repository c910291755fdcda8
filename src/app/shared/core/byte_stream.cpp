#include "shared/core/byte_stream.h"

#include <QPointer>

namespace vemora {

void ByteStream::add(const QByteArray& chunk)
{
    if (m_done || m_cancelled)
        return;
    deliver(chunk);
}

void ByteStream::close()
{
    if (m_done || m_cancelled)
        return;
    m_done = true;
    deliver(Done{});
}

void ByteStream::addError(const QString& error)
{
    if (m_done || m_cancelled)
        return;
    m_done = true;
    deliver(Error{error});
}

void ByteStream::listen(Handlers handlers)
{
    if (m_listening || m_cancelled)
        return;
    m_listening = true;
    m_handlers = std::move(handlers);
    // A handler may let go of the last owner of this stream: the hand-over
    // stops once it is gone.
    QPointer<ByteStream> self(this);
    while (self && !m_queued.empty() && !m_cancelled) {
        Event event = std::move(m_queued.front());
        m_queued.pop_front();
        deliver(std::move(event));
    }
}

void ByteStream::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_queued.clear();
    m_handlers = {};
    if (!m_done)
        emit cancelled();
}

void ByteStream::deliver(Event event)
{
    if (!m_listening) {
        m_queued.push_back(std::move(event));
        return;
    }
    // Handlers may cancel the stream while they run, or let go of its last
    // owner: they run from a copy, and nothing of the stream is touched after.
    Handlers handlers = m_handlers;
    if (auto* chunk = std::get_if<QByteArray>(&event)) {
        if (handlers.onChunk)
            handlers.onChunk(*chunk);
    } else if (std::holds_alternative<Done>(event)) {
        m_handlers = {};
        if (handlers.onDone)
            handlers.onDone();
    } else {
        m_handlers = {};
        if (handlers.onError)
            handlers.onError(std::get<Error>(event).text);
    }
}

} // namespace vemora
