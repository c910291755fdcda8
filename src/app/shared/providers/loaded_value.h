#pragma once

#include "shared/core/api_result.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace vemora {

// A value read from the backend whole (no pages), held as a `State` variant of
// `Loading` (the initial state), `Error` (with a `message`) and `Loaded` (the
// value in `Loaded::*Field`). The newest read decides: the answer of a read
// that another one followed is dropped.
template<typename State, typename Loading, typename Error, typename Loaded, auto Field>
class LoadedValue : public StateNotifier<State> {
public:
    using Value = std::remove_cvref_t<decltype(std::declval<Loaded&>().*Field)>;

protected:
    LoadedValue() : StateNotifier<State>(Loading{}) {}

    virtual QCoro::Task<ApiResult<Value>> fetch() = 0;
    // The error state of a failed read.
    virtual Error errorOf(const ApiError& error) const { return Error{error.toString()}; }

    // Reads the value; with `showLoading` the loading state shows meanwhile,
    // otherwise the state stays as it is until the answer.
    QCoro::Task<> read(bool showLoading = false)
    {
        if (showLoading)
            this->setState(Loading{});
        QPointer<Notifier> self(this);
        const quint64 generation = ++m_generation;
        auto pending = fetch();
        const ApiResult<Value> result = co_await std::move(pending);
        if (!self || generation != m_generation)
            co_return;
        if (result.isErr()) {
            this->setState(errorOf(result.error()));
            co_return;
        }
        Loaded loaded;
        loaded.*Field = result.value();
        this->setState(std::move(loaded));
    }

private:
    quint64 m_generation = 0;
};

} // namespace vemora
