/*
 * Checks that when reads of a LoadedValue overlap, the one started last decides the state,
 * whatever order the answers come in. HeldValue's fetch registers each read and suspends on a
 * timer; answer stores a result and fires that timer, so a read must be started before it is
 * answered.
 */
#include "qcoro_test_helpers.h"

#include "shared/providers/loaded_value.h"
#include "utils/next_signal.h"

#include <QCoro/QCoroSignal>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vemora;
using namespace vemora::test;

namespace {

struct Loading {
    bool operator==(const Loading&) const = default;
};
struct Failed {
    QString message;
    bool operator==(const Failed&) const = default;
};
struct Shown {
    QList<int> values;
    bool operator==(const Shown&) const = default;
};
using State = std::variant<Loading, Failed, Shown>;

// A value whose reads wait until the test answers them.
class HeldValue : public LoadedValue<State, Loading, Failed, Shown, &Shown::values> {
public:
    QCoro::Task<> load(bool showLoading) { return read(showLoading); }

    // Reads are numbered from 0 in the order they started. The result is stored before the timer
    // starts, because the resumed fetch dereferences it.
    void answer(int n, ApiResult<QList<int>> result)
    {
        reads.at(n)->answer = std::move(result);
        reads.at(n)->release->start(0);
    }

    struct Read {
        std::unique_ptr<QTimer> release = std::make_unique<QTimer>();
        std::optional<ApiResult<QList<int>>> answer;
    };
    std::vector<std::shared_ptr<Read>> reads;

protected:
    QCoro::Task<ApiResult<QList<int>>> fetch() override
    {
        auto read = std::make_shared<Read>();
        read->release->setSingleShot(true);
        // Registered before suspending, so a test can answer as soon as load returns.
        reads.push_back(read);
        co_await nextSignal(read->release.get(), &QTimer::timeout);
        co_return *read->answer;
    }
};

TEST(LoadedValue, TheNewestReadDecidesAndLoadingShowsOnlyWhenAsked)
{
    HeldValue value;
    auto first = startTask(value.load(false));
    value.answer(0, ApiOk<QList<int>>{{1}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.done(); }, 5000));
    EXPECT_EQ(value.state(), State(Shown{{1}}));

    // A quiet read keeps the value on screen; a later read wins over it even
    // when the earlier one answers last.
    auto older = startTask(value.load(false));
    EXPECT_EQ(value.state(), State(Shown{{1}}));
    auto newer = startTask(value.load(true));
    EXPECT_EQ(value.state(), State(Loading{}));
    value.answer(2, ApiErr<QList<int>>{ApiError(ApiErrorType::internalServer, QStringLiteral("down"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return newer.done(); }, 5000));
    // Read 1 succeeds last but was started before read 2, so its value is dropped and the failure
    // stays.
    value.answer(1, ApiOk<QList<int>>{{2}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return older.done(); }, 5000));
    EXPECT_EQ(value.state(), State(Failed{QStringLiteral("down")}));
}

} // namespace
