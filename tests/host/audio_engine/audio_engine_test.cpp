// The audio engine through its C functions: decoding of each format as bytes
// arrive, buffering, end, replay, seek, pause, disposal, bad input, and the
// real output path through PulseAudio's null sink.

#include "audio_fixtures.h"
#include "engine_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>
#include <random>
#include <string>

using namespace vemora::test::audio;

namespace {

constexpr std::uint64_t kCap = 209715200;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vae_init(48000, 2, 480, VAE_INIT_MANUAL_RENDER), VAE_OK);
        events = std::make_unique<EngineEvents>();
    }
    void TearDown() override
    {
        vae_deinit();
        events.reset();
    }

    std::uint32_t newStream(std::uint64_t cap = kCap, double buffering = 0.5)
    {
        VaeStreamParams params{cap, buffering, 24000, 1};
        std::uint32_t source = 0;
        EXPECT_EQ(vae_stream_create(&params, &source), VAE_OK);
        return source;
    }
    static void feed(std::uint32_t source, const Bytes& bytes, std::size_t chunk = 4096)
    {
        for (std::size_t offset = 0; offset < bytes.size(); offset += chunk)
            ASSERT_EQ(vae_stream_add_data(source, bytes.data() + offset, std::min(chunk, bytes.size() - offset)),
                      VAE_OK);
    }
    static double lengthOf(std::uint32_t source)
    {
        double seconds = -1;
        vae_source_length(source, &seconds);
        return seconds;
    }
    static bool waitLength(std::uint32_t source, double atLeast)
    {
        return waitUntil([&] { return lengthOf(source) >= atLeast - 1e-9; });
    }
    static double positionOf(std::uint32_t voice)
    {
        double seconds = -1;
        vae_position(voice, &seconds);
        return seconds;
    }
    // Renders `seconds` of output and returns the loudest sample.
    static float render(double seconds)
    {
        float peak = 0;
        float block[480 * 2];
        const int periods = static_cast<int>(std::lround(seconds * 48000 / 480));
        for (int i = 0; i < periods; ++i) {
            EXPECT_EQ(vae_render(block, 480), VAE_OK);
            for (float s : block)
                peak = std::max(peak, std::fabs(s));
        }
        return peak;
    }

    std::unique_ptr<EngineEvents> events;
};

// --- decoding -------------------------------------------------------------

enum class Codec { opus, vorbis, flac, mp3 };

struct DecodeCase {
    const char* name;
    Codec codec;
    int rate;
    int channels;
    std::size_t chunk;
};

Bytes encode(Codec codec, const Tone& tone)
{
    switch (codec) {
    case Codec::opus: return encodeOggOpus(tone);
    case Codec::vorbis: return encodeOggVorbis(tone);
    case Codec::flac: return encodeOggFlac(tone);
    case Codec::mp3: return encodeMp3(tone);
    }
    return {};
}

class DecodeTest : public EngineTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, DecodesToTheExactLengthWhateverTheChunking)
{
    const auto& c = GetParam();
    const Tone tone{c.rate, c.channels, 0.73};
    const Bytes bytes = encode(c.codec, tone);
    const auto source = newStream();
    feed(source, bytes, c.chunk);
    ASSERT_EQ(vae_stream_mark_ended(source), VAE_OK);
    const auto loaded = events->waitFor(VAE_EVENT_FILE_LOADED, source);
    ASSERT_EQ(loaded.type, VAE_EVENT_FILE_LOADED) << "stream errors: " << events->count(VAE_EVENT_STREAM_ERROR);
    EXPECT_EQ(events->count(VAE_EVENT_STREAM_ERROR), 0);
    EXPECT_NEAR(lengthOf(source), 0.73, 1.0 / c.rate);
    EXPECT_DOUBLE_EQ(loaded.time, lengthOf(source));
    EXPECT_EQ(vae_stream_add_data(source, bytes.data(), 1), VAE_ERR_STREAM_ENDED);

    // It is the tone, not silence or noise: the peak sits near the amplitude.
    std::uint32_t voice = 0;
    ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);
    const float peak = render(0.3);
    EXPECT_GT(peak, 0.4f);
    EXPECT_LT(peak, 0.6f);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeTest,
    ::testing::Values(DecodeCase{"opus_mono_1", Codec::opus, 24000, 1, 1},
                      DecodeCase{"opus_mono_odd", Codec::opus, 24000, 1, 333},
                      DecodeCase{"opus_stereo_large", Codec::opus, 48000, 2, 1 << 20},
                      DecodeCase{"vorbis_mono_1", Codec::vorbis, 24000, 1, 1},
                      DecodeCase{"vorbis_mono_odd", Codec::vorbis, 24000, 1, 333},
                      DecodeCase{"vorbis_stereo_large", Codec::vorbis, 44100, 2, 1 << 20},
                      DecodeCase{"flac_mono_1", Codec::flac, 24000, 1, 1},
                      DecodeCase{"flac_mono_odd", Codec::flac, 24000, 1, 333},
                      DecodeCase{"flac_stereo_large", Codec::flac, 44100, 2, 1 << 20},
                      DecodeCase{"mp3_mono_1", Codec::mp3, 24000, 1, 1},
                      DecodeCase{"mp3_mono_odd", Codec::mp3, 24000, 1, 333},
                      DecodeCase{"mp3_stereo_large", Codec::mp3, 44100, 2, 1 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// --- playback of a stream ------------------------------------------------

// A two-second Opus tone that arrives in parts cut at page boundaries.
class StreamTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        bytes = encodeOggOpus(Tone{24000, 1, 2.0});
        preSkip = bytes[38] | (bytes[39] << 8); // OpusHead follows the 28-byte page header
    }
    // Feeds the stream up to `seconds` of audio (from where it stopped) and
    // waits until it is decoded; returns the decoded length.
    double feedUpTo(std::uint32_t source, double seconds)
    {
        const auto prefix = oggPrefix(bytes, static_cast<std::int64_t>(seconds * 48000) + preSkip);
        const Bytes part(prefix.bytes.begin() + static_cast<std::ptrdiff_t>(fed), prefix.bytes.end());
        feed(source, part);
        fed = prefix.bytes.size();
        const double decoded = static_cast<double>(prefix.granule - preSkip) / 48000;
        EXPECT_TRUE(waitLength(source, decoded));
        return decoded;
    }
    void feedRest(std::uint32_t source)
    {
        feed(source, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(fed), bytes.end()));
        fed = bytes.size();
        ASSERT_EQ(vae_stream_mark_ended(source), VAE_OK);
        ASSERT_EQ(events->waitFor(VAE_EVENT_FILE_LOADED, source).type, VAE_EVENT_FILE_LOADED);
    }

    Bytes bytes;
    int preSkip = 0;
    std::size_t fed = 0;
};

TEST_F(StreamTest, HoldsUntilHalfASecondIsDecodedAndAgainAfterAnUnderrun)
{
    const auto source = newStream();
    std::uint32_t voice = 0;
    ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);
    const double first = feedUpTo(source, 0.3);
    ASSERT_LT(first, 0.5);
    EXPECT_EQ(render(0.2), 0.0f);
    EXPECT_EQ(positionOf(voice), 0.0);
    EXPECT_EQ(events->waitFor(VAE_EVENT_BUFFERING, source, 1).voice, voice);

    const double second = feedUpTo(source, 0.8);
    ASSERT_GE(second, 0.5);
    EXPECT_GT(render(0.1), 0.4f);
    EXPECT_EQ(events->waitFor(VAE_EVENT_BUFFERING, source, 0).voice, voice);

    // Play past what is there: the voice stops at the edge and buffers again.
    render(1.0);
    EXPECT_NEAR(positionOf(voice), second, 0.001);
    ASSERT_TRUE(waitUntil([&] { return events->count(VAE_EVENT_BUFFERING, source, 1) == 2; }));
    // A little more data is not enough to resume...
    const double third = feedUpTo(source, second + 0.3);
    render(0.1);
    EXPECT_NEAR(positionOf(voice), second, 0.001);
    // ...but the end of the stream is, whatever is left.
    feedRest(source);
    (void)third;
    render(0.1);
    EXPECT_GT(positionOf(voice), second);
    EXPECT_TRUE(waitUntil([&] { return events->count(VAE_EVENT_BUFFERING, source, 0) == 2; }));
}

TEST_F(StreamTest, EndsThenReplaysKeptAudioAndSeeks)
{
    const auto source = newStream();
    feedRest(source);
    std::uint32_t voice = 0;
    ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);
    render(2.1);
    const auto ended = events->waitFor(VAE_EVENT_VOICE_ENDED, source);
    EXPECT_EQ(ended.voice, voice);
    EXPECT_NEAR(ended.time, lengthOf(source), 1e-6); // seconds, like every other event
    EXPECT_EQ(events->waitFor(VAE_EVENT_ALL_INSTANCES_FINISHED, source).type, VAE_EVENT_ALL_INSTANCES_FINISHED);
    EXPECT_EQ(vae_is_valid_voice(voice), 0);
    int voices = -1;
    ASSERT_EQ(vae_source_voice_count(source, &voices), VAE_OK);
    EXPECT_EQ(voices, 0);

    // Replay: the kept audio plays at once from the start, without buffering.
    events->clear();
    std::uint32_t again = 0;
    ASSERT_EQ(vae_play(source, 0, &again), VAE_OK);
    EXPECT_NE(again, voice);
    EXPECT_GT(render(0.05), 0.4f);
    EXPECT_NEAR(positionOf(again), 0.05, 0.001);
    EXPECT_EQ(events->count(VAE_EVENT_BUFFERING, 0, 1), 0);
    EXPECT_EQ(events->waitFor(VAE_EVENT_BUFFERING, source, 0).voice, again); // started at once

    // Seek forward, then past the end (clamped): the voice ends.
    ASSERT_EQ(vae_seek(again, 1.5), VAE_OK);
    EXPECT_DOUBLE_EQ(positionOf(again), 1.5);
    render(0.1);
    EXPECT_NEAR(positionOf(again), 1.6, 0.001);
    ASSERT_EQ(vae_seek(again, 99.0), VAE_OK);
    render(0.02);
    EXPECT_EQ(events->waitFor(VAE_EVENT_ALL_INSTANCES_FINISHED, source).type, VAE_EVENT_ALL_INSTANCES_FINISHED);
    EXPECT_EQ(vae_seek(again, 0.0), VAE_ERR_INVALID_VOICE);
}

TEST_F(StreamTest, ASeekPastTheDecodedAudioWaitsAtItsTargetUntilTheAudioIsThere)
{
    const auto source = newStream();
    std::uint32_t voice = 0;
    ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);
    feedUpTo(source, 0.8);
    EXPECT_GT(render(0.1), 0.4f);
    ASSERT_EQ(events->waitFor(VAE_EVENT_BUFFERING, source, 0).voice, voice);

    // The bar offers the whole length: a seek beyond the decoded 0.8 s keeps
    // its target and buffers there.
    events->clear();
    ASSERT_EQ(vae_seek(voice, 1.2), VAE_OK);
    EXPECT_EQ(render(0.2), 0.0f);
    EXPECT_DOUBLE_EQ(positionOf(voice), 1.2);
    const auto hold = events->waitFor(VAE_EVENT_BUFFERING, source, 1);
    EXPECT_EQ(hold.voice, voice);
    EXPECT_NEAR(hold.time, 1.2, 1e-9);
    // Audio reaching just past the target is not enough to resume...
    feedUpTo(source, 1.4);
    EXPECT_EQ(render(0.1), 0.0f);
    EXPECT_DOUBLE_EQ(positionOf(voice), 1.2);
    // ...half a second past it is, and playing starts at the target.
    feedUpTo(source, 1.8);
    EXPECT_GT(render(0.1), 0.4f);
    EXPECT_NEAR(positionOf(voice), 1.3, 0.001);
    EXPECT_NEAR(events->waitFor(VAE_EVENT_BUFFERING, source, 0).time, 1.2, 1e-9);

    // A target beyond what the stream turns out to hold is clamped once the
    // stream is complete: the voice ends there.
    ASSERT_EQ(vae_seek(voice, 5.0), VAE_OK);
    EXPECT_EQ(render(0.1), 0.0f);
    EXPECT_DOUBLE_EQ(positionOf(voice), 5.0);
    feedRest(source);
    render(0.05);
    const auto ended = events->waitFor(VAE_EVENT_VOICE_ENDED, source);
    EXPECT_EQ(ended.voice, voice);
    EXPECT_NEAR(ended.time, lengthOf(source), 1e-6);
}

TEST_F(StreamTest, PauseHoldsWhileTheBufferFillsAndStopRaisesNoEnd)
{
    const auto source = newStream();
    std::uint32_t voice = 0;
    ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);
    feedUpTo(source, 0.6);
    render(0.2);
    const double at = positionOf(voice);
    ASSERT_GT(at, 0.1);
    ASSERT_EQ(vae_set_pause(voice, 1), VAE_OK);
    feedRest(source);
    EXPECT_EQ(render(0.5), 0.0f);
    EXPECT_DOUBLE_EQ(positionOf(voice), at);
    ASSERT_EQ(vae_set_pause(voice, 0), VAE_OK);
    EXPECT_GT(render(0.1), 0.4f);
    EXPECT_NEAR(positionOf(voice), at + 0.1, 0.001);

    ASSERT_EQ(vae_stop(voice), VAE_OK);
    EXPECT_EQ(render(0.05), 0.0f);
    EXPECT_EQ(vae_is_valid_voice(voice), 0);
    vae_dispose_source(newStream()); // a round trip through the worker
    EXPECT_EQ(events->count(VAE_EVENT_VOICE_ENDED), 0);
    EXPECT_EQ(events->count(VAE_EVENT_ALL_INSTANCES_FINISHED), 0);
}

TEST_F(StreamTest, DisposingWhilePlayingStopsAndFreesTheSource)
{
    const auto source = newStream();
    std::uint32_t first = 0, second = 0;
    ASSERT_EQ(vae_play(source, 0, &first), VAE_OK);
    ASSERT_EQ(vae_play(source, 0, &second), VAE_OK);
    feedUpTo(source, 1.0);
    EXPECT_GT(render(0.2), 0.4f);
    ASSERT_EQ(vae_dispose_source(source), VAE_OK);
    EXPECT_EQ(vae_is_valid_voice(first), 0);
    EXPECT_EQ(render(0.1), 0.0f);
    EXPECT_EQ(vae_stream_add_data(source, bytes.data(), 10), VAE_ERR_INVALID_SOURCE);
    EXPECT_EQ(vae_play(source, 0, &first), VAE_ERR_INVALID_SOURCE);
    EXPECT_EQ(vae_dispose_source(source), VAE_ERR_INVALID_SOURCE);
    double length = 0;
    EXPECT_EQ(vae_source_length(source, &length), VAE_ERR_INVALID_SOURCE);
}

// --- bad input ------------------------------------------------------------

Bytes opusHead(int channels, int family)
{
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels), 0, 0,
                  0xC0, 0x5D, 0, 0, 0, 0, static_cast<std::uint8_t>(family)};
    if (family == 1) {
        head.push_back(1);
        head.push_back(0);
        for (int c = 0; c < channels; ++c)
            head.push_back(0);
    }
    return head;
}

Bytes vorbisId(int channels, std::uint32_t rate)
{
    Bytes id = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, static_cast<std::uint8_t>(channels)};
    for (int i = 0; i < 4; ++i)
        id.push_back(static_cast<std::uint8_t>(rate >> (8 * i)));
    id.insert(id.end(), 12, 0);
    id.push_back(0xB8); // block sizes 256 and 2048
    id.push_back(1);
    return id;
}

Bytes garbage(std::size_t size, Bytes prefix = {})
{
    std::mt19937 random(42);
    for (std::size_t i = prefix.size(); i < size; ++i)
        prefix.push_back(static_cast<std::uint8_t>(random()));
    return prefix;
}

struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    bool audioBeforeError;
};

class BadInputTest : public EngineTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInputTest, ReportsAStreamErrorAndNeverHangs)
{
    const auto& c = GetParam();
    const auto source = newStream();
    std::uint32_t voice = 0;
    ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);
    const Bytes bytes = c.make();
    for (std::size_t offset = 0; offset < bytes.size(); offset += 1000)
        if (vae_stream_add_data(source, bytes.data() + offset, std::min<std::size_t>(1000, bytes.size() - offset))
            != VAE_OK)
            break;
    vae_stream_mark_ended(source);
    const auto error = events->waitFor(VAE_EVENT_STREAM_ERROR, source);
    ASSERT_EQ(error.type, VAE_EVENT_STREAM_ERROR);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(events->count(VAE_EVENT_FILE_LOADED, source), 0);
    EXPECT_EQ(vae_stream_add_data(source, "x", 1), VAE_ERR_STREAM_ENDED);
    EXPECT_EQ(lengthOf(source) > 0, c.audioBeforeError) << error.message;
    // Whatever was decoded plays out and the voice ends instead of buffering forever.
    render(lengthOf(source) + 0.05);
    EXPECT_EQ(events->waitFor(VAE_EVENT_ALL_INSTANCES_FINISHED, source).type, VAE_EVENT_ALL_INSTANCES_FINISHED);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(
        BadCase{"random_bytes", [] { return garbage(5000); }, false},
        BadCase{"too_short", [] { return Bytes{'O', 'g'}; }, false},
        BadCase{"ogg_marker_then_garbage", [] { return garbage(70000, {'O', 'g', 'g', 'S'}); }, false},
        BadCase{"opus_with_200_channels", [] { return oggStream({opusHead(200, 1)}); }, false},
        BadCase{"opus_with_3_channels_in_family_0", [] { return oggStream({opusHead(3, 0)}); }, false},
        BadCase{"vorbis_at_1_hz", [] { return oggStream({vorbisId(1, 1)}); }, false},
        BadCase{"vorbis_with_255_channels", [] { return oggStream({vorbisId(255, 44100)}); }, false},
        BadCase{"unknown_ogg_codec", [] { return oggStream({Bytes{'S', 'p', 'e', 'e', 'x', ' ', ' ', ' '}}); }, false},
        BadCase{"id3_then_garbage", [] { return garbage(70000, {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10}); }, false},
        BadCase{"opus_garbage_after_headers",
                [] {
                    auto b = encodeOggOpus(Tone{24000, 1, 1.0});
                    auto prefix = oggPrefix(b, 48000 / 2).bytes;
                    auto tail = garbage(3000);
                    prefix.insert(prefix.end(), tail.begin(), tail.end());
                    return prefix;
                },
                true},
        BadCase{"truncated_opus",
                [] {
                    auto b = encodeOggOpus(Tone{24000, 1, 1.0});
                    b.resize(b.size() * 6 / 10);
                    return b;
                },
                true},
        BadCase{"truncated_flac",
                [] {
                    auto b = encodeOggFlac(Tone{24000, 1, 2.0});
                    b.resize(b.size() - 300); // the start holds 8 kB of metadata padding
                    return b;
                },
                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AnHourOfMonoPreviewFitsTheCap)
{
    // The cap scaled down to three seconds: what an hour may take of 200 MiB.
    const double seconds = 3.0;
    const auto source = newStream(static_cast<std::uint64_t>(static_cast<double>(kCap) / 3600.0 * seconds));
    feed(source, encodeOggOpus(Tone{24000, 1, seconds}));
    ASSERT_EQ(vae_stream_mark_ended(source), VAE_OK);
    const auto loaded = events->waitFor(VAE_EVENT_FILE_LOADED, source);
    ASSERT_EQ(loaded.type, VAE_EVENT_FILE_LOADED) << events->waitFor(VAE_EVENT_STREAM_ERROR, source, -1, 0).message;
    EXPECT_NEAR(loaded.time, seconds, 1.0 / 24000);
}

TEST_F(EngineTest, AtTheCapASourceKeepsWhatItHoldsAndPlaysItOut)
{
    // 40 kB hold less than a second of 24 kHz mono.
    constexpr std::uint64_t cap = 40000;
    const auto source = newStream(cap);
    std::uint32_t voice = 0;
    ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);
    const auto bytes = encodeOggOpus(Tone{24000, 1, 2.0});
    for (std::size_t offset = 0; offset < bytes.size(); offset += 512) {
        const int rc = vae_stream_add_data(source, bytes.data() + offset, std::min<std::size_t>(512, bytes.size() - offset));
        EXPECT_TRUE(rc == VAE_OK || rc == VAE_ERR_BUFFER_FULL) << rc; // refused once the cap is reached
    }

    // Nothing more can arrive: the voice plays what is held to its end
    // instead of waiting for the rest of the download, and nothing failed.
    ASSERT_TRUE(waitUntil([&] {
        render(0.05);
        return events->count(VAE_EVENT_VOICE_ENDED, source) == 1;
    }));
    const double held = lengthOf(source);
    EXPECT_GT(held, 0.5);
    EXPECT_LE(held * 24000 * 2, static_cast<double>(cap));
    EXPECT_NEAR(events->waitFor(VAE_EVENT_VOICE_ENDED, source).time, held, 1e-6);
    EXPECT_EQ(events->count(VAE_EVENT_STREAM_ERROR, source), 0);
    // Later chunks stay refused, so the held audio never gets a gap; the end
    // of the download reports the source loaded with what it holds.
    EXPECT_EQ(vae_stream_add_data(source, bytes.data(), 1), VAE_ERR_BUFFER_FULL);
    ASSERT_EQ(vae_stream_mark_ended(source), VAE_OK);
    EXPECT_DOUBLE_EQ(events->waitFor(VAE_EVENT_FILE_LOADED, source).time, held);
    EXPECT_EQ(events->count(VAE_EVENT_STREAM_ERROR, source), 0);
    std::uint32_t again = 0;
    ASSERT_EQ(vae_play(source, 0, &again), VAE_OK);
    EXPECT_GT(render(0.1), 0.4f);
}

// A stream that arrives faster than it decodes: its input waits undecoded
// close to the cap. The batch being decoded makes way for its own audio, so
// the source still fills up to the cap with sound rather than keep none.
TEST_F(EngineTest, InputFasterThanTheDecodeStillFillsTheCapWithAudio)
{
    constexpr std::uint64_t cap = 480000; // five seconds of 24 kHz mono
    const auto source = newStream(cap);
    Bytes bytes = encodeOggOpus(Tone{24000, 1, 120.0});
    bytes.resize(std::min<std::size_t>(bytes.size(), cap * 9 / 10));
    ASSERT_EQ(vae_stream_add_data(source, bytes.data(), bytes.size()), VAE_OK); // all before any is decoded
    ASSERT_EQ(vae_stream_mark_ended(source), VAE_OK);
    const auto loaded = events->waitFor(VAE_EVENT_FILE_LOADED, source);
    ASSERT_EQ(loaded.type, VAE_EVENT_FILE_LOADED) << events->waitFor(VAE_EVENT_STREAM_ERROR, source, -1, 0).message;
    const double held = lengthOf(source);
    EXPECT_GT(held * 24000 * 2, static_cast<double>(cap) * 0.9);
    EXPECT_LE(held * 24000 * 2, static_cast<double>(cap));
    EXPECT_DOUBLE_EQ(loaded.time, held);
}

TEST_F(EngineTest, BytesThatNeverDecodeAreRefusedAfter16MiB)
{
    const auto junk = newStream();
    Bytes block(1 << 20, 0);
    std::memcpy(block.data(), "OggS", 4);
    for (int i = 0; i < 20 && vae_stream_add_data(junk, block.data(), block.size()) == VAE_OK; ++i) {
    }
    EXPECT_EQ(events->waitFor(VAE_EVENT_STREAM_ERROR, junk).type, VAE_EVENT_STREAM_ERROR);
}

TEST_F(EngineTest, RefusesBadArgumentsAndStaleHandles)
{
    std::uint32_t source = 0;
    const VaeStreamParams bad[] = {{0, 0.5, 24000, 1},     {kCap, -1, 24000, 1},  {kCap, 0.5, 1, 1},
                                   {kCap, 0.5, 24000, 0},  {kCap, 0.5, 24000, 99}, {kCap, NAN, 24000, 1}};
    for (const auto& params : bad)
        EXPECT_EQ(vae_stream_create(&params, &source), VAE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vae_stream_create(nullptr, &source), VAE_ERR_INVALID_ARGUMENT);
    std::uint32_t voice = 0;
    EXPECT_EQ(vae_play(12345, 0, &voice), VAE_ERR_INVALID_SOURCE);
    EXPECT_EQ(vae_set_pause(0x1234500, 1), VAE_ERR_INVALID_VOICE);
    EXPECT_EQ(vae_stop(0), VAE_ERR_INVALID_VOICE);
    double seconds = 0;
    EXPECT_EQ(vae_position(0xFFFFFFFF, &seconds), VAE_ERR_INVALID_VOICE);
    EXPECT_EQ(vae_init(48000, 2, 2048, 0), VAE_ERR_ALREADY_INITIALIZED);
    EXPECT_STRNE(vae_result_text(VAE_ERR_STREAM_ENDED), vae_result_text(VAE_ERR_BUFFER_FULL));
}

// --- real time: the null output and the PulseAudio device ----------------

struct OutputCase {
    const char* name;
    int flags;
    bool needsDevice;
};

class OutputTest : public ::testing::TestWithParam<OutputCase> {};

// Playback streams this process has open on the session's sound server
// (-1 without pactl or a server).
int playbackStreams()
{
    FILE* pipe = ::popen("pactl list sink-inputs 2>/dev/null", "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    if (::pclose(pipe) != 0)
        return -1;
    const std::string mine = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    int count = 0;
    for (std::size_t at = text.find(mine); at != std::string::npos; at = text.find(mine, at + 1))
        ++count;
    return count;
}

// Context switches of the engine's own threads so far.
long engineThreadWakeups()
{
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("vae-", 0) != 0)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// With nothing audible the engine's threads sleep: no device, no periodic
// wake-ups, also with a paused voice and a loaded source kept.
TEST(IdleTest, NothingAudibleMeansNoDeviceAndNoWakeups)
{
    EngineEvents events;
    ASSERT_EQ(vae_init(48000, 2, 2048, VAE_INIT_DEFAULT), VAE_OK);
    VaeStreamParams params{kCap, 0.5, 24000, 1};
    std::uint32_t source = 0, voice = 0;
    ASSERT_EQ(vae_stream_create(&params, &source), VAE_OK);
    const auto bytes = encodeOggOpus(Tone{24000, 1, 0.6});
    ASSERT_EQ(vae_stream_add_data(source, bytes.data(), bytes.size()), VAE_OK);
    ASSERT_EQ(vae_stream_mark_ended(source), VAE_OK);
    ASSERT_EQ(events.waitFor(VAE_EVENT_FILE_LOADED, source).type, VAE_EVENT_FILE_LOADED);
    ASSERT_EQ(vae_play(source, 1, &voice), VAE_OK); // paused: silent
    ASSERT_EQ(vae_seek(voice, 0.2), VAE_OK);
    EXPECT_EQ(vae_device_state(), 0);
    // Once the play and the seek are taken up, the threads go quiet.
    EXPECT_TRUE(waitUntil([] {
        const long quiet = engineThreadWakeups();
        // Quiet is the absence of wake-ups over a span: only a span can show it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return engineThreadWakeups() == quiet;
    }));
    const long before = engineThreadWakeups();
    // No periodic wake-up shows only over a span longer than any period.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(engineThreadWakeups() - before, 2);
    EXPECT_EQ(vae_device_state(), 0);
    double p = 0;
    EXPECT_EQ(vae_position(voice, &p), VAE_OK);
    EXPECT_NEAR(p, 0.2, 1e-6);
    // A stop of the silent voice is still taken up and reported.
    ASSERT_EQ(vae_stop(voice), VAE_OK);
    EXPECT_TRUE(waitUntil([&] {
        int n = -1;
        return vae_source_voice_count(source, &n) == VAE_OK && n == 0;
    }));
    vae_deinit();
}

TEST_P(OutputTest, PlaysInRealTimeToTheEnd)
{
    const auto& c = GetParam();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (c.needsDevice
        && (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "pulse" / "native")))
        GTEST_SKIP() << "no PulseAudio server (run the tests through scripts/with-test-session)";
    EngineEvents events;
    ASSERT_EQ(vae_init(48000, 2, 2048, c.flags), VAE_OK);
    // Nothing plays yet: no device is held.
    EXPECT_EQ(vae_device_state(), 0);
    EXPECT_EQ(events.waitFor(VAE_EVENT_DEVICE_STATE).flag, 0);
    EXPECT_EQ(playbackStreams(), 0);

    VaeStreamParams params{kCap, 0.5, 24000, 1};
    std::uint32_t source = 0, voice = 0;
    ASSERT_EQ(vae_stream_create(&params, &source), VAE_OK);
    const auto bytes = encodeOggOpus(Tone{24000, 1, 0.6});
    for (int round = 0; round < 2; ++round) {
        // The second round plays the kept audio again after the device was let go.
        events.clear();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);
        if (round == 0) {
            ASSERT_EQ(vae_stream_add_data(source, bytes.data(), bytes.size()), VAE_OK);
            ASSERT_EQ(vae_stream_mark_ended(source), VAE_OK);
        }
        EXPECT_TRUE(waitUntil([&] {
            double p = 0;
            return vae_position(voice, &p) == VAE_OK && p > 0.1;
        }));
        if (c.needsDevice) {
            EXPECT_EQ(events.waitFor(VAE_EVENT_DEVICE_STATE, 0, 1).type, VAE_EVENT_DEVICE_STATE);
            EXPECT_EQ(vae_device_state(), 1);
            EXPECT_EQ(playbackStreams(), 1);
        }
        ASSERT_EQ(events.waitFor(VAE_EVENT_ALL_INSTANCES_FINISHED, source, -1, 10000).type,
                  VAE_EVENT_ALL_INSTANCES_FINISHED);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(elapsed, 0.5); // time was kept, not raced through
        // Held through a short pause, then released.
        if (c.needsDevice) {
            EXPECT_EQ(vae_device_state(), 1);
            EXPECT_EQ(events.waitFor(VAE_EVENT_DEVICE_STATE, 0, 0, 10000).type, VAE_EVENT_DEVICE_STATE);
        }
        EXPECT_EQ(vae_device_state(), 0);
        EXPECT_TRUE(waitUntil([] { return playbackStreams() <= 0; }));
    }
    vae_deinit();
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputTest,
                         ::testing::Values(OutputCase{"null_output", VAE_INIT_NULL_OUTPUT, false},
                                           OutputCase{"pulseaudio_null_sink", VAE_INIT_DEFAULT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

void runEngineAndExit()
{
    vae_init(48000, 2, 2048, VAE_INIT_NULL_OUTPUT);
    const VaeStreamParams params{kCap, 0.5, 24000, 1};
    std::uint32_t source = 0;
    std::uint32_t voice = 0;
    vae_stream_create(&params, &source);
    vae_play(source, 0, &voice);
    std::exit(0);
}

TEST(EngineLifetimeTest, TheProcessMayExitWhileTheEngineRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runEngineAndExit(), ::testing::ExitedWithCode(0), "");
}

} // namespace

// A sound server of this test's own, on a private socket: the engine starts on
// the null output, takes the device when the server appears and falls back to
// the null output when it goes away, reporting each change.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

TEST(DeviceTest, AServerThatAppearsAndGoesAwayIsReported)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "no pulseaudio program";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = dir.path() + QStringLiteral("/pulse/native");
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());

    EngineEvents events;
    ASSERT_EQ(vae_init(48000, 2, 2048, VAE_INIT_DEFAULT), VAE_OK);
    EXPECT_EQ(vae_device_state(), 0);
    EXPECT_EQ(events.waitFor(VAE_EVENT_DEVICE_STATE, 0, 0).type, VAE_EVENT_DEVICE_STATE);
    // A voice waiting for data that never comes keeps the audio thread wanting a device.
    const VaeStreamParams params{kCap, 0.5, 24000, 1};
    std::uint32_t source = 0, voice = 0;
    ASSERT_EQ(vae_stream_create(&params, &source), VAE_OK);
    ASSERT_EQ(vae_play(source, 0, &voice), VAE_OK);

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("HOME"), dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // the session's own server holds the bus name
    server.setProcessEnvironment(env);
    server.start(daemon, {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--use-pid-file=no"), QStringLiteral("-n"),
                          QStringLiteral("--load=module-null-sink sink_name=vemora_null"),
                          QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1")});
    ASSERT_TRUE(server.waitForStarted(5000));
    EXPECT_EQ(events.waitFor(VAE_EVENT_DEVICE_STATE, 0, 1, 10000).type, VAE_EVENT_DEVICE_STATE);
    EXPECT_EQ(vae_device_state(), 1);

    events.clear();
    server.kill();
    server.waitForFinished(5000);
    EXPECT_EQ(events.waitFor(VAE_EVENT_DEVICE_STATE, 0, 0, 10000).type, VAE_EVENT_DEVICE_STATE);
    EXPECT_EQ(vae_device_state(), 0);
    vae_deinit();
    qunsetenv("PULSE_SERVER");
}

} // namespace
