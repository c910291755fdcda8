#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

namespace vemora {

// The one way to start a task and leave it to run ("not awaited"): a task
// starts as soon as it is called, and this awaits it for a caller that does
// not. What it raises is logged with `what`, never lost; `onError`, when
// given, receives the error text in place of that log line.
void detach(QCoro::Task<> task, QString what = {}, std::function<void(const QString&)> onError = {});

// A task with a value the caller does not need.
template <class T>
void detach(QCoro::Task<T> task, QString what = {}, std::function<void(const QString&)> onError = {})
{
    detach([](QCoro::Task<T> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)), std::move(what),
           std::move(onError));
}

// A busy flag set for as long as this lives: `BusyFlag busy(this, &Page::m_loading);`
// sets it, and every way out of the scope (returns, co_returns, exceptions)
// clears it again, on the owner only while the owner still exists.
template <class Owner>
class BusyFlag {
public:
    BusyFlag(Owner* owner, bool Owner::*flag) : m_owner(owner), m_flag(flag) { owner->*m_flag = true; }
    ~BusyFlag()
    {
        if (m_owner)
            m_owner.data()->*m_flag = false;
    }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    QPointer<Owner> m_owner;
    bool Owner::*m_flag;
};

} // namespace vemora
