#include "qcoro_test_helpers.h"

#include "utils/turn_queue.h"

#include <QCoro/QCoroTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace vemora;
using namespace vemora::test;

namespace {

// Takes the turn and notes whether anyone else held it meanwhile.
QCoro::Task<> takeTurn(TurnQueue* queue, QString name, std::shared_ptr<QStringList> log, std::shared_ptr<int> holders)
{
    TurnQueue::Turn turn = co_await queue->take();
    log->append(name + (*holders ? QStringLiteral("!") : QString()));
    ++*holders;
    co_await QCoro::sleepFor(std::chrono::milliseconds(5)); // others try to get in meanwhile
    --*holders;
}

} // namespace

// Three wait while one holds: each gets it in the order it asked, one at a
// time, and never inside the previous holder's release.
TEST(TurnQueue, HandsTheTurnOnInOrderOneAtATime)
{
    TurnQueue queue;
    auto log = std::make_shared<QStringList>();
    auto holders = std::make_shared<int>(1);
    TurnQueue::Turn held = runTask(queue.take());
    ASSERT_TRUE(held);
    std::vector<StartedTask<void>> waiters;
    for (const QString name : {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")})
        waiters.push_back(startTask(takeTurn(&queue, name, log, holders)));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_TRUE(log->isEmpty());
    EXPECT_EQ(queue.waiting(), 3);

    *holders = 0;
    held.release();
    EXPECT_TRUE(log->isEmpty()); // the next one resumes later, not inside release()
    EXPECT_TRUE(queue.isTaken());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.isTaken(); }, 5000));
    EXPECT_EQ(*log, (QStringList{"b", "c", "d"}));
    for (const auto& waiter : waiters)
        EXPECT_TRUE(waiter.done());
}

// Waiters left when the queue goes resume with an empty guard; a turn
// released after that touches nothing.
TEST(TurnQueue, WaitersOfAGoneQueueGetNoTurn)
{
    auto queue = std::make_unique<TurnQueue>();
    TurnQueue::Turn held = runTask(queue->take());
    ASSERT_TRUE(held);
    auto waiting = startTask(queue->take());
    ASSERT_TRUE(waitForPostedEvents(2));
    ASSERT_FALSE(waiting.done());
    queue.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.done(); }, 5000));
    EXPECT_FALSE(waiting.value());
    held.release();
    EXPECT_FALSE(held);
}
