/*
 * Checks a ticker that runs callbacks once, on the next frame, driven by its own timer or by
 * tick() called by hand. The timer is active only while a callback is registered, and with
 * automatic frames off it stays idle, so tick() alone runs them.
 */
#include "shared/services/frame_ticker.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;

TEST(FrameTickerTest, RunsEachCallbackOnceAndTheTimerOnlyWhileOneIsRegistered)
{
    FrameTicker ticker;
    EXPECT_FALSE(ticker.isTimerActive());
    int runs = 0;
    int later = 0;
    ticker.scheduleFrameCallback([&] {
        ++runs;
        // Registered during a frame, so it waits: the first tick leaves later at 0, the second
        // makes it 1.
        ticker.scheduleFrameCallback([&] { ++later; }); // belongs to the next frame
    });
    // Adds 100, so a cancelled callback that still ran would give 101 instead of 1.
    const int cancelled = ticker.scheduleFrameCallback([&] { runs += 100; });
    EXPECT_TRUE(ticker.isTimerActive());
    ticker.cancelFrameCallback(cancelled);

    ticker.tick();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(later, 0);
    EXPECT_TRUE(ticker.isTimerActive());
    ticker.tick();
    EXPECT_EQ(later, 1);
    EXPECT_FALSE(ticker.isTimerActive());
    ticker.tick();
    EXPECT_EQ(runs, 1);
}

TEST(FrameTickerTest, TheTimerDrivesFramesUnlessTurnedOff)
{
    FrameTicker ticker;
    int runs = 0;
    ticker.scheduleFrameCallback([&] { ++runs; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 10000));
    EXPECT_FALSE(ticker.isTimerActive());

    ticker.setAutomatic(false);
    ticker.scheduleFrameCallback([&] { ++runs; });
    EXPECT_FALSE(ticker.isTimerActive());
    // A witness that runs by itself: once its frame has come, so would have ours.
    FrameTicker witness;
    bool witnessed = false;
    witness.scheduleFrameCallback([&] { witnessed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return witnessed; }, 5000));
    EXPECT_EQ(runs, 1);
    ticker.tick();
    EXPECT_EQ(runs, 2);
}
