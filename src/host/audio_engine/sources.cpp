// The decoded store and the buffer-stream source that feeds it.
#include "engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vemora::audio {

// ---------------------------------------------------------------------------
// PcmStore

void PcmStore::configure(int rate, int channels, std::uint64_t capBytes)
{
    m_channels = channels;
    const std::uint64_t maxFrames = capBytes / frameBytes() + 1;
    // The table gets its final length here because readers index it without a lock. For stereo and
    // a 64 MiB cap, maxFrames is 16777217, which gives 128 + 2 = 130 entries, all null until a
    // block is first written.
    m_blocks.assign(static_cast<std::size_t>(maxFrames / kBlockFrames + 2), nullptr);
    // Stored last, so a thread that sees a non-zero rate through rate() also sees the channel
    // count and the table.
    m_rate.store(rate, std::memory_order_release);
}

// Splits the input at block borders and publishes piece by piece. On failure the pieces already
// copied stay published; zero frames succeed without needing a block.
bool PcmStore::append(const std::int16_t* data, std::int64_t frames)
{
    const auto ch = static_cast<std::int64_t>(m_channels);
    std::int64_t written = m_frames.load(std::memory_order_relaxed);
    while (frames > 0) {
        const auto block = static_cast<std::size_t>(written / kBlockFrames);
        if (block >= m_blocks.size())
            return false;
        // The block may already exist, partly filled or allocated by a reserve() that was never
        // published.
        if (!m_blocks[block])
            m_blocks[block] = new (std::nothrow) std::int16_t[static_cast<std::size_t>(kBlockFrames * ch)];
        if (!m_blocks[block])
            return false;
        const std::int64_t offset = written % kBlockFrames;
        // With 131000 frames written and 200 to add, the first pass copies 72 and the second puts
        // 128 at the start of the next block.
        const std::int64_t n = std::min(frames, kBlockFrames - offset);
        std::memcpy(m_blocks[block] + offset * ch, data, static_cast<std::size_t>(n * ch) * kSampleBytes);
        data += n * ch;
        frames -= n;
        written += n;
        m_bytes.fetch_add(static_cast<std::uint64_t>(n * ch) * kSampleBytes, std::memory_order_relaxed);
        // The release store must follow the copy and the block pointer: a reader that sees the new
        // count may read those samples at once.
        m_frames.store(written, std::memory_order_release);
    }
    return true;
}

std::int16_t* PcmStore::reserve(std::int64_t frames)
{
    const std::int64_t written = m_frames.load(std::memory_order_relaxed);
    const auto block = static_cast<std::size_t>(written / kBlockFrames);
    const std::int64_t offset = written % kBlockFrames;
    // A request is never split: with 72 frames left in the block, asking for 200 gives null,
    // although append() could store them.
    if (block >= m_blocks.size() || kBlockFrames - offset < frames)
        return nullptr;
    const auto ch = static_cast<std::int64_t>(m_channels);
    if (!m_blocks[block])
        m_blocks[block] = new (std::nothrow) std::int16_t[static_cast<std::size_t>(kBlockFrames * ch)];
    return m_blocks[block] ? m_blocks[block] + offset * ch : nullptr;
}

void PcmStore::publish(std::int64_t frames)
{
    m_bytes.fetch_add(static_cast<std::uint64_t>(frames * m_channels) * kSampleBytes, std::memory_order_relaxed);
    // A plain load and store is enough because a single thread writes. Nothing is checked here, so
    // the count must fit the room last reserved.
    m_frames.store(m_frames.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

PcmStore::~PcmStore()
{
    for (std::int16_t* block : m_blocks)
        delete[] block;
}

// ---------------------------------------------------------------------------
// Source

bool Source::setFormat(int sampleRate, int channels)
{
    // The format can be set only once; a second configure() would replace the table while the
    // audio thread may be reading it.
    if (pcm.rate() != 0)
        return false;
    if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate || channels < 1 || channels > kMaxChannels)
        return false;
    inputChannels = channels;
    pcm.configure(sampleRate, std::min(channels, 2), params.max_buffer_bytes);
    return true;
}

std::size_t Source::room(std::size_t frames) const
{
    // The batch being decoded makes way for its own audio: counted, it would
    // leave a source fed faster than it decodes no room for any.
    const std::uint64_t pending = pendingBytes.load(std::memory_order_relaxed);
    // The comparison keeps the unsigned subtraction from wrapping when fewer bytes are pending
    // than are being decoded.
    const std::uint64_t held = pcm.bytes() + (pending > decodingBytes ? pending - decodingBytes : 0);
    // Needs setFormat() first, since frameBytes() is zero until then. With a cap of 1000000,
    // 800000 held and stereo, 50000 frames fit.
    const std::uint64_t room = held < params.max_buffer_bytes ? (params.max_buffer_bytes - held) / pcm.frameBytes() : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(frames, room));
}

std::int16_t* Source::reserve(std::size_t frames)
{
    // More than two channels are mixed down on the way in: not in place.
    return inputChannels <= 2 ? pcm.reserve(static_cast<std::int64_t>(frames)) : nullptr;
}

bool Source::commit(std::size_t frames)
{
    bytesSinceAudio = 0;
    const std::size_t take = room(frames);
    // Frames beyond the cap stay unpublished, so readers never reach them.
    pcm.publish(static_cast<std::int64_t>(take));
    if (take == frames)
        return true;
    std::lock_guard lock(inputMutex);
    full.store(true);
    return false;
}

bool Source::write(const std::int16_t* data, std::size_t frames)
{
    bytesSinceAudio = 0;
    // At the cap the frames that still fit are kept and the source takes no more.
    const std::size_t take = room(frames);
    bool stored = true;
    if (inputChannels <= 2) {
        stored = pcm.append(data, static_cast<std::int64_t>(take));
    } else {
        // More than two channels: even channels to the left, odd ones to the right.
        downmix.resize(take * 2);
        const auto ch = static_cast<std::size_t>(inputChannels);
        const auto leftCount = static_cast<int>((ch + 1) / 2), rightCount = static_cast<int>(ch / 2);
        for (std::size_t i = 0; i < take; ++i) {
            int l = 0, r = 0;
            for (std::size_t c = 0; c < ch; ++c)
                (c % 2 == 0 ? l : r) += data[i * ch + c];
            // Dividing by the number of channels summed keeps the average within 16 bits. Five
            // channels give three on the left and two on the right.
            downmix[i * 2] = static_cast<std::int16_t>(l / leftCount);
            downmix[i * 2 + 1] = static_cast<std::int16_t>(r / rightCount);
        }
        stored = pcm.append(downmix.data(), static_cast<std::int64_t>(take));
    }
    // A failed block allocation ends like a reached cap: the source is marked full and keeps what
    // was stored.
    if (stored && take == frames)
        return true;
    std::lock_guard lock(inputMutex);
    full.store(true);
    return false;
}

} // namespace vemora::audio
