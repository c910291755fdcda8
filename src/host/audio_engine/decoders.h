#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vemora::audio {

// Where a decoder puts its audio. Interleaved 16-bit samples at the stream's
// own rate, any channel count the format allows; the sink downmixes.
class PcmSink {
public:
    virtual ~PcmSink() = default;
    // Called once before the first write; false refuses the format.
    virtual bool setFormat(int sampleRate, int channels) = 0;
    // False when the audio cannot be held (the size cap is reached).
    virtual bool write(const std::int16_t* interleaved, std::size_t frames) = 0;
    // Room for `frames` frames in the channel layout given to setFormat(),
    // to be decoded into in place and published with commit(); null when the
    // sink cannot offer it (the caller then decodes elsewhere and writes).
    virtual std::int16_t* reserve(std::size_t) { return nullptr; }
    // Publishes the first `frames` frames written at reserve()'s pointer;
    // false as write() is.
    virtual bool commit(std::size_t) { return false; }
};

// Limits on what a stream may declare.
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;
constexpr int kMaxChannels = 8;

// Incremental decoder of one compressed stream: bytes go in as they arrive and
// audio comes out as soon as whole packets or frames are there.
class Decoder {
public:
    virtual ~Decoder() = default;
    // False on a fatal error; error() says why.
    virtual bool feed(const std::uint8_t* data, std::size_t size) = 0;
    // No more bytes will come.
    virtual bool finish() = 0;
    const std::string& error() const { return m_error; }

protected:
    explicit Decoder(PcmSink& sink) : m_sink(sink) {}
    bool fail(std::string message)
    {
        if (m_error.empty())
            m_error = std::move(message);
        return false;
    }
    PcmSink& m_sink;
    std::string m_error;
};

enum class StreamFormat { unknown, needMore, ogg, mp3 };

// Recognises the container from a stream's first bytes.
StreamFormat detectFormat(const std::uint8_t* data, std::size_t size);

std::unique_ptr<Decoder> makeDecoder(StreamFormat format, PcmSink& sink);

} // namespace vemora::audio
