// Start-up initialisation of the audio engine, with the engine present (linked
// into this test as into the program) and with it missing.

#include "config/sdk_init.h"
#include "qcoro_test_helpers.h"
#include "shared/services/audio_engine.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

using namespace vemora;

TEST(SdkInitTest, StartsTheProcessEngineOnceAndAgainIsHarmless)
{
    AudioEngine& engine = AudioEngine::instance();
    ASSERT_TRUE(engine.isAvailable());
    engine.deinit();
    test::runTask(initSDKs());
    EXPECT_TRUE(engine.isInitialized());
    test::runTask(initSDKs());
    EXPECT_TRUE(initAudioEngine());
    EXPECT_TRUE(engine.isInitialized());
    // A source can be created and played: the engine runs on the output
    // (the device under the test session, else the null output).
    const auto source = engine.createBufferStream({});
    EXPECT_NE(engine.play(source), 0u);
    engine.disposeSource(source);
    engine.deinit();
}

TEST(SdkInitTest, AMissingEngineIsLoggedAndNeverRaises)
{
    QStringList lines;
    vemora::log.setOutput([&](const QString& line) { lines << line; });
    AudioEngine missing([](const char*) -> void* { return nullptr; });
    EXPECT_FALSE(missing.isAvailable());
    EXPECT_NO_THROW(test::runTask(initSDKs(&missing)));
    EXPECT_FALSE(initAudioEngine(&missing));
    EXPECT_FALSE(missing.isInitialized());
    EXPECT_THROW(missing.createBufferStream({}), AudioEngineError);
    EXPECT_EQ(missing.position(1), std::chrono::milliseconds{0});
    vemora::log.setOutput(nullptr);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("preview is disabled")));
}
