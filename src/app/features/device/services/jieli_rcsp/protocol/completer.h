#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace vemora::rcsp {

class CompletionSignal : public QObject {
    Q_OBJECT
signals:
    void completed();
};

// A one-shot completion: completed once with a value, awaited by any number of
// waiters, each with its own time limit. Copies share the same completion.
template<typename T>
class Completer {
public:
    Completer() : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->value.has_value(); }

    // False when it was already completed.
    bool complete(T value)
    {
        if (m_state->value)
            return false;
        m_state->value.emplace(std::move(value));
        emit m_state->signal.completed();
        return true;
    }

    // The value, or none when `timeout` passed first (negative: no limit).
    QCoro::Task<std::optional<T>> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) const
    {
        auto state = m_state; // keeps the completion alive across the wait
        if (!state->value)
            co_await qCoro(&state->signal, &CompletionSignal::completed, timeout);
        co_return state->value;
    }

    bool operator==(const Completer& other) const { return m_state == other.m_state; }

private:
    struct State {
        std::optional<T> value;
        CompletionSignal signal;
    };
    std::shared_ptr<State> m_state;
};

} // namespace vemora::rcsp
