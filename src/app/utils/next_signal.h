#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>

namespace vemora {

// Awaits the next emission of a signal and resumes right inside it. Unlike a
// queued resume, a signal emitted several times in one turn of the event loop
// resumes the waiter once. Also resumes when the object is destroyed.
//   co_await nextSignal(stream, &ApiStream::updated);
//   co_await nextSignal(&timer, &QTimer::timeout);   // also a timer not yet started
// The signal's arguments are never read, so private signals (QTimer::timeout,
// whose QPrivateSignal argument Qt passes as a null pointer) are safe to await;
// qCoro(object, signal) binds that argument and is undefined behaviour there.
template<typename T, typename Signal>
class NextSignal {
public:
    NextSignal(T* object, Signal signal) : m_object(object), m_signal(signal) {}
    // Moved only before it is awaited (no connection yet).
    NextSignal(NextSignal&& other) noexcept : m_object(other.m_object), m_signal(other.m_signal) {}
    NextSignal(const NextSignal&) = delete;
    NextSignal& operator=(const NextSignal&) = delete;
    ~NextSignal() { disconnect(); }

    bool await_ready() const noexcept { return m_object.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        // No parameters: Qt then passes none of the signal's arguments on.
        auto wake = [this, waiter] {
            disconnect();
            waiter.resume();
        };
        m_emitted = QObject::connect(m_object.data(), m_signal, m_object.data(), wake, Qt::DirectConnection);
        m_destroyed = QObject::connect(m_object.data(), &QObject::destroyed, wake);
    }

    void await_resume() const noexcept {}

private:
    void disconnect()
    {
        QObject::disconnect(m_emitted);
        QObject::disconnect(m_destroyed);
    }

    QPointer<T> m_object;
    Signal m_signal;
    QMetaObject::Connection m_emitted;
    QMetaObject::Connection m_destroyed;
};

template<typename T, typename Signal>
NextSignal<T, Signal> nextSignal(T* object, Signal signal)
{
    return NextSignal<T, Signal>(object, signal);
}

} // namespace vemora
