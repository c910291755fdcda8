#pragma once

#include <QObject>

#include <utility>

namespace vemora {

// Base of every state holder: pages connect to stateChanged and re-render.
class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void stateChanged();
};

// A notifier holding a value-type state. setState notifies on every assignment,
// also of an equal value; callers that must skip equal updates compare first.
template<typename State>
class StateNotifier : public Notifier {
public:
    explicit StateNotifier(State initial = State{}, QObject* parent = nullptr)
        : Notifier(parent), m_state(initial), m_previous(std::move(initial))
    {
    }

    const State& state() const { return m_state; }
    // The state before the last assignment (for listeners that compare).
    const State& previousState() const { return m_previous; }

protected:
    void setState(State next)
    {
        m_previous = std::exchange(m_state, std::move(next));
        emit stateChanged();
    }

private:
    State m_state;
    State m_previous;
};

} // namespace vemora
