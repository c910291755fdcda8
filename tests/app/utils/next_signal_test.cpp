#include "qcoro_test_helpers.h"

#include "utils/next_signal.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace vemora;

namespace {
QCoro::Task<> awaitTimeout(QTimer* timer, int* wakes)
{
    co_await nextSignal(timer, &QTimer::timeout);
    ++*wakes;
}
} // namespace

// A timer's timeout is a private signal: the waiter is resumed without its
// argument being touched (the sanitizer build checks that), also when the timer
// is started only after the wait began, and once for one emission.
TEST(NextSignal, APrivateSignalResumesTheWaiterOnceAndDestructionResumesItToo)
{
    QTimer timer;
    timer.setSingleShot(true);
    int wakes = 0;
    auto waiting = test::startTask(awaitTimeout(&timer, &wakes));
    ASSERT_TRUE(test::waitForPostedEvents(2));
    EXPECT_EQ(wakes, 0);
    timer.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.done(); }, 5000));
    EXPECT_EQ(wakes, 1);
    timer.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer.isActive(); }, 5000));
    EXPECT_EQ(wakes, 1);

    auto doomed = std::make_unique<QTimer>();
    auto orphan = test::startTask(awaitTimeout(doomed.get(), &wakes));
    ASSERT_TRUE(test::waitForPostedEvents());
    EXPECT_FALSE(orphan.done());
    doomed.reset();
    EXPECT_TRUE(orphan.done());
    EXPECT_EQ(wakes, 2);
}
