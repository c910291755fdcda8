/*
 * Turns an encoded stream, fed in pieces of any size, into interleaved 16-bit samples in a
 * PcmSink. detectFormat() looks at the first bytes and makeDecoder() builds the matching decoder:
 * one for Ogg carrying Opus, Vorbis or FLAC, one for MP3. Each feed() decodes what it can at once,
 * and the sink is given its format before any samples. finish() comes after the last feed() and
 * decides whether the stream was acceptable as a whole. An error is kept in m_error and makes
 * later calls of feed() and finish() return false.
 */
#include "decoders.h"

#include "platform/mpeg_audio_frame.h"

#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <ogg/ogg.h>
#include <opus/opus_multistream.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace vemora::audio {

namespace {

// Both ends of the rate range are included. Vorbis, FLAC and MP3 pass through here before the sink
// is given their format; Opus checks its channel count itself, since its rate is picked from a
// fixed set.
bool validFormat(int rate, int channels)
{
    return rate >= kMinSampleRate && rate <= kMaxSampleRate && channels >= 1 && channels <= kMaxChannels;
}

// A float sample (full scale 1.0) in 16 bits, rounded and clipped. Shifted to
// be positive so that truncation rounds, which compilers vectorise.
inline std::int16_t toInt16(float sample)
{
    // Examples: 0.0 gives 32768.5, cut to 32768, so 0; 1.0 gives 65536.5, clipped to 65535, so
    // 32767; -1.0 gives 0.5, cut to 0, so -32768.
    const float shifted = std::clamp(sample * 32768.0f + 32768.5f, 0.0f, 65535.0f);
    return static_cast<std::int16_t>(static_cast<int>(shifted) - 32768);
}

std::string formatText(int rate, int channels)
{
    return "unsupported audio format: " + std::to_string(rate) + " Hz, " + std::to_string(channels)
           + " channels";
}

// ---------------------------------------------------------------------------
// Ogg: one logical stream carrying Opus, Vorbis or FLAC.

class OggDecoder final : public Decoder {
public:
    // Only the page reader exists from the start. The rest is set up as headers arrive, which is
    // why the destructor asks what was reached.
    explicit OggDecoder(PcmSink& sink) : Decoder(sink) { ogg_sync_init(&m_sync); }

    ~OggDecoder() override
    {
        if (m_opus)
            opus_multistream_decoder_destroy(m_opus);
        // The synthesis state refers to m_vorbisInfo, so it is cleared before it. The info and
        // comment structures exist as soon as the codec is known, the block and synthesis state
        // only once all headers are read, hence two conditions.
        if (m_vorbisReady) {
            vorbis_block_clear(&m_vorbisBlock);
            vorbis_dsp_clear(&m_vorbisDsp);
        }
        if (m_codec == Codec::vorbis) {
            vorbis_comment_clear(&m_vorbisComment);
            vorbis_info_clear(&m_vorbisInfo);
        }
        if (m_flac)
            FLAC__stream_decoder_delete(m_flac);
        if (m_streamReady)
            ogg_stream_clear(&m_stream);
        ogg_sync_clear(&m_sync);
    }

    bool feed(const std::uint8_t* data, std::size_t size) override
    {
        if (!m_error.empty())
            return false;
        while (size > 0) {
            // Hand libogg at most one page's worth at a time so its buffer stays small.
            const std::size_t part = std::min<std::size_t>(size, 65536);
            char* buffer = ogg_sync_buffer(&m_sync, static_cast<long>(part));
            if (!buffer)
                return fail("out of memory");
            std::memcpy(buffer, data, part);
            ogg_sync_wrote(&m_sync, static_cast<long>(part));
            data += part;
            // For example, 150000 bytes go in as parts of 65536, 65536 and 18928, with the
            // complete pages decoded after each part.
            size -= part;
            if (!drainPages())
                return false;
        }
        return true;
    }

    bool finish() override
    {
        if (!m_error.empty())
            return false;
        // Set before drainFlac() runs, so that flacRead() reports the end of the stream instead of
        // asking for more bytes.
        m_finished = true;
        if (m_codec == Codec::unknown || !headersDone())
            return fail(m_codec == Codec::unknown ? "no audio stream found" : "stream ended inside its headers");
        // Only FLAC can have input waiting here; Opus and Vorbis packets are decoded as soon as
        // drainPages() takes them out.
        if (m_codec == Codec::flac && !drainFlac())
            return false;
        if (!m_ended)
            return fail("stream truncated: no end-of-stream page");
        return true;
    }

private:
    enum class Codec { unknown, opus, vorbis, flac };

    // FLAC headers count once they are queued, even if not yet decoded: they are decoded when the
    // first frame arrives, so a stream with headers but no frame passes this test.
    bool headersDone() const
    {
        switch (m_codec) {
        case Codec::opus: return m_opus != nullptr && m_opusTagsSeen;
        case Codec::vorbis: return m_vorbisReady;
        case Codec::flac: return m_flacMetadataDone || m_flacHeadersQueued;
        default: return false;
        }
    }

    // Returns true when libogg needs more bytes for a whole page; a page cut in two by feed()
    // simply waits in m_sync.
    bool drainPages()
    {
        ogg_page page;
        for (;;) {
            const int r = ogg_sync_pageout(&m_sync, &page);
            if (r == 0)
                return true;
            if (r < 0)
                continue; // skipped bytes that were not a page
            if (!m_streamReady) {
                // The first page that begins a logical stream chooses the one to decode, and its
                // serial number is kept; pages before it are dropped.
                if (!ogg_page_bos(&page))
                    continue;
                m_serial = ogg_page_serialno(&page);
                if (ogg_stream_init(&m_stream, m_serial) != 0)
                    return fail("out of memory");
                m_streamReady = true;
            }
            if (ogg_page_serialno(&page) != m_serial)
                continue; // another multiplexed stream: not ours
            // Nothing is taken after the last page, so a further stream chained behind it is
            // ignored even if it has the same serial number.
            if (m_ended)
                continue;
            // Noted before the page's packets are decoded, because allowed() needs the final
            // granule position to trim exactly those packets.
            if (ogg_page_eos(&page)) {
                m_ended = true;
                m_finalGranule = ogg_page_granulepos(&page);
            }
            if (ogg_stream_pagein(&m_stream, &page) != 0)
                continue;
            ogg_packet packet;
            for (;;) {
                const int p = ogg_stream_packetout(&m_stream, &packet);
                if (p == 0)
                    break;
                // libogg reports a gap once and then goes on with the packets after it, so lost
                // data shortens the output but does not end the stream.
                if (p < 0)
                    continue; // a gap in the sequence
                if (!handlePacket(packet))
                    return false;
            }
        }
    }

    bool handlePacket(ogg_packet& packet)
    {
        const auto* bytes = packet.packet;
        const auto size = static_cast<std::size_t>(packet.bytes);
        // The first packet names the codec by its magic bytes. The size tests come first, so that
        // neither the comparison nor the fixed offsets read later go past the packet.
        if (m_codec == Codec::unknown) {
            // 19 bytes cover the fixed part of the header, up to the mapping family in b[18].
            if (size >= 19 && std::memcmp(bytes, "OpusHead", 8) == 0)
                return opusHead(bytes, size);
            if (size >= 7 && bytes[0] == 1 && std::memcmp(bytes + 1, "vorbis", 6) == 0) {
                m_codec = Codec::vorbis;
                vorbis_info_init(&m_vorbisInfo);
                vorbis_comment_init(&m_vorbisComment);
                // The packet that identified Vorbis is also its first header, so it is parsed at
                // once.
                return vorbisHeader(packet);
            }
            // 51 bytes are the 9 in front of the "fLaC" marker, the 4 of the marker and the 38 of
            // the stream information block with its header.
            if (size >= 51 && bytes[0] == 0x7F && std::memcmp(bytes + 1, "FLAC", 4) == 0)
                return flacHead(bytes, size);
            return fail("unsupported codec in Ogg stream");
        }
        switch (m_codec) {
        case Codec::opus: return opusPacket(bytes, size);
        case Codec::vorbis: return m_vorbisReady ? vorbisAudio(packet) : vorbisHeader(packet);
        case Codec::flac: return flacPacket(bytes, size);
        default: return false;
        }
    }

    // Frames still allowed out: the last page's granule position bounds the
    // stream's length (the encoder pads the last packet).
    std::size_t allowed(std::size_t frames) const
    {
        // Before the last page the length is not known, and a granule position of -1 there gives
        // none; in both cases all frames pass.
        if (!m_ended || m_finalGranule < 0)
            return frames;
        // Opus counts granules at 48 kHz whatever rate it is decoded at.
        const std::int64_t limit = (m_finalGranule - m_granuleOffset) / m_granulesPerFrame;
        // Example at 24 kHz with 2 granules per frame: a final granule of 96312 less an offset of
        // 312 gives a limit of 48000 frames. With 47500 produced, 500 are left, so a block of 960
        // frames is cut to 500.
        const std::int64_t left = std::max<std::int64_t>(0, limit - m_produced);
        return static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(frames)));
    }

    bool emit(const std::int16_t* data, std::size_t frames)
    {
        frames = allowed(frames);
        // Having nothing left to pass on is success: the frames were padding beyond the stream's
        // end.
        if (frames == 0)
            return true;
        m_produced += static_cast<std::int64_t>(frames);
        if (!m_sink.write(data, frames))
            return fail("audio buffer full");
        return true;
    }

    // Where `frames` frames are best decoded: the sink's own memory when it
    // offers it (then `inPlace`), this decoder's buffer otherwise.
    std::int16_t* target(std::size_t frames, bool& inPlace)
    {
        if (std::int16_t* room = m_sink.reserve(frames)) {
            inPlace = true;
            return room;
        }
        inPlace = false;
        // The buffer is reused, so the pointer returned here holds only until the next call that
        // resizes it.
        m_pcm.resize(frames * static_cast<std::size_t>(m_channels));
        return m_pcm.data();
    }

    // Hands over frames decoded at target().
    bool emitFrom(const std::int16_t* data, bool inPlace, std::size_t frames)
    {
        if (!inPlace)
            return emit(data, frames);
        // The frames are already in the sink's memory. Committing only the allowed count is what
        // drops the padding after them.
        frames = allowed(frames);
        m_produced += static_cast<std::int64_t>(frames);
        if (frames > 0 && !m_sink.commit(frames))
            return fail("audio buffer full");
        return true;
    }

    // --- Opus ---
    bool opusHead(const std::uint8_t* b, std::size_t size)
    {
        m_codec = Codec::opus;
        // Only the high four bits of the version have to be zero: 1 and 15 are accepted, 16 is
        // not.
        if ((b[8] & 0xF0) != 0)
            return fail("unsupported Opus version");
        m_channels = b[9];
        // Low byte first: 0x38 then 0x01 is 312. The count is in 48 kHz samples, whatever rate is
        // decoded.
        m_preSkip = b[10] | (b[11] << 8);
        const std::uint32_t inputRate = static_cast<std::uint32_t>(b[12]) | (static_cast<std::uint32_t>(b[13]) << 8)
                                        | (static_cast<std::uint32_t>(b[14]) << 16)
                                        | (static_cast<std::uint32_t>(b[15]) << 24);
        // Signed, in 1/256 decibel: the bytes 0x00 0xFF give -256, which is one decibel down.
        // libopus takes the gain in the same unit.
        const auto gainQ8 = static_cast<std::int16_t>(b[16] | (b[17] << 8));
        // Decoded at the encoder's input rate when Opus offers it (the next one
        // up otherwise): speech sent at 24 kHz is held at 24 kHz, not 48.
        m_opusRate = 48000;
        // The first rate not below the input rate wins: 16000 stays 16000, 22050 becomes 24000,
        // and 44100 finds none and stays at 48000, as does an unstated rate of 0.
        for (const int rate : {8000, 12000, 16000, 24000})
            if (inputRate != 0 && inputRate <= static_cast<std::uint32_t>(rate)) {
                m_opusRate = rate;
                break;
            }
        // Divides evenly for each rate offered: 6, 4, 3, 2 and 1.
        m_granulesPerFrame = 48000 / m_opusRate;
        const int family = b[18];
        // Checked before the channel table is copied, since `mapping` has room for kMaxChannels
        // entries only.
        if (m_channels < 1 || m_channels > kMaxChannels)
            return fail(formatText(48000, m_channels));
        // These defaults describe family 0: one stream, coupled when there are two channels, with
        // its channels in their natural order. Family 1 replaces all three values from the header.
        int streams = 1;
        int coupled = m_channels > 1 ? 1 : 0;
        unsigned char mapping[kMaxChannels] = {0, 1};
        if (family == 0) {
            if (m_channels > 2)
                return fail("invalid Opus channel mapping");
        } else if (family == 1) {
            // The table starts at byte 21 with one byte per channel, so two channels need 23
            // bytes.
            if (size < 21u + static_cast<std::size_t>(m_channels))
                return fail("truncated Opus header");
            streams = b[19];
            coupled = b[20];
            if (streams < 1 || coupled > streams || streams + coupled > 255)
                return fail("invalid Opus channel mapping");
            std::memcpy(mapping, b + 21, static_cast<std::size_t>(m_channels));
        } else {
            return fail("unsupported Opus channel mapping");
        }
        if (!m_sink.setFormat(m_opusRate, m_channels))
            return fail(formatText(m_opusRate, m_channels));
        int err = 0;
        m_opus = opus_multistream_decoder_create(m_opusRate, m_channels, streams, coupled, mapping, &err);
        if (!m_opus || err != OPUS_OK)
            return fail("invalid Opus header");
        if (gainQ8 != 0)
            opus_multistream_decoder_ctl(m_opus, OPUS_SET_GAIN(gainQ8));
        // The offset stays in 48 kHz granules for allowed(), while the skip counts decoded frames:
        // 312 granules at 24 kHz are 156 frames.
        m_granuleOffset = m_preSkip;
        m_skip = m_preSkip / m_granulesPerFrame;
        // Room for the longest packet at 48 kHz, which is enough at the lower rates too, so
        // opusPacket() can use the buffer without resizing it.
        m_pcm.resize(static_cast<std::size_t>(kMaxOpusFrames) * static_cast<std::size_t>(m_channels));
        return true;
    }

    bool opusPacket(const std::uint8_t* b, std::size_t size)
    {
        // The second packet must be the tags. Only their magic is checked; the contents are not
        // used.
        if (!m_opusTagsSeen) {
            if (size < 8 || std::memcmp(b, "OpusTags", 8) != 0)
                return fail("missing Opus tags");
            m_opusTagsSeen = true;
            return true;
        }
        // Straight into the sink unless the first frames are to be skipped.
        const int maxFrames = kMaxOpusFrames / m_granulesPerFrame;
        bool inPlace = false;
        // The length of a packet is not known before it is decoded, so room is asked for the
        // longest one: 2880 frames at 24 kHz. While frames are to be skipped they go to m_pcm,
        // where the start can be cut off.
        std::int16_t* out = m_skip > 0 ? nullptr : m_sink.reserve(static_cast<std::size_t>(maxFrames));
        if (out)
            inPlace = true;
        else
            out = m_pcm.data();
        const int n = opus_multistream_decode(m_opus, b, static_cast<opus_int32>(size), out, maxFrames, 0);
        if (n < 0)
            return fail(std::string("corrupt Opus packet: ") + opus_strerror(n));
        if (inPlace)
            return emitFrom(out, true, static_cast<std::size_t>(n));
        std::size_t frames = static_cast<std::size_t>(n);
        const std::int16_t* start = m_pcm.data();
        // The skip may span packets: with 1000 frames to skip and 480 in each packet, the first
        // two are dropped whole and the third loses 40 and passes on 440.
        if (m_skip > 0) {
            const auto skip = std::min<std::size_t>(frames, static_cast<std::size_t>(m_skip));
            m_skip -= static_cast<int>(skip);
            frames -= skip;
            start += skip * static_cast<std::size_t>(m_channels);
        }
        return emit(start, frames);
    }

    // --- Vorbis ---
    bool vorbisHeader(ogg_packet& packet)
    {
        // libvorbis takes the identification header only from a packet marked as the first of its
        // stream, so the mark is set from the header count.
        packet.b_o_s = m_vorbisHeaders == 0 ? 1 : 0;
        if (vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &packet) != 0)
            return fail("invalid Vorbis header");
        // Checked at the first header, before the larger ones are parsed; the increment has to
        // happen on each call for the count below to work.
        if (++m_vorbisHeaders == 1 && !validFormat(static_cast<int>(m_vorbisInfo.rate), m_vorbisInfo.channels))
            return fail(formatText(static_cast<int>(m_vorbisInfo.rate), m_vorbisInfo.channels));
        // Vorbis has three headers, and synthesis can be set up only after the last of them.
        if (m_vorbisHeaders < 3)
            return true;
        m_channels = m_vorbisInfo.channels;
        if (!m_sink.setFormat(static_cast<int>(m_vorbisInfo.rate), m_channels))
            return fail(formatText(static_cast<int>(m_vorbisInfo.rate), m_channels));
        if (vorbis_synthesis_init(&m_vorbisDsp, &m_vorbisInfo) != 0)
            return fail("invalid Vorbis header");
        vorbis_block_init(&m_vorbisDsp, &m_vorbisBlock);
        // Set once both the synthesis state and the block exist: it sends later packets to
        // vorbisAudio() and tells the destructor to clear both.
        m_vorbisReady = true;
        return true;
    }

    bool vorbisAudio(ogg_packet& packet)
    {
        const int r = vorbis_synthesis(&m_vorbisBlock, &packet);
        if (r == OV_ENOTAUDIO)
            return true;
        if (r != 0)
            return fail("corrupt Vorbis packet");
        vorbis_synthesis_blockin(&m_vorbisDsp, &m_vorbisBlock);
        float** pcm = nullptr;
        int n;
        // One packet may give samples in several rounds or none: the first only primes the overlap
        // with the next block.
        while ((n = vorbis_synthesis_pcmout(&m_vorbisDsp, &pcm)) > 0) {
            const auto frames = static_cast<std::size_t>(n);
            const auto ch = static_cast<std::size_t>(m_channels);
            bool inPlace = false;
            std::int16_t* out = target(frames, inPlace);
            if (ch == 1) {
                const float* in = pcm[0];
                for (std::size_t i = 0; i < frames; ++i)
                    out[i] = toInt16(in[i]);
            } else if (ch == 2) {
                const float* left = pcm[0];
                const float* right = pcm[1];
                for (std::size_t i = 0; i < frames; ++i) {
                    out[2 * i] = toInt16(left[i]);
                    out[2 * i + 1] = toInt16(right[i]);
                }
            } else {
                // Interleaves any other channel count: with 3 channels, frame 2 of channel 1 goes
                // to index 2 * 3 + 1 = 7.
                for (std::size_t c = 0; c < ch; ++c)
                    for (std::size_t i = 0; i < frames; ++i)
                        out[i * ch + c] = toInt16(pcm[c][i]);
            }
            // Tells libvorbis that the samples are used up; without it the loop would be given the
            // same ones again.
            vorbis_synthesis_read(&m_vorbisDsp, n);
            if (!emitFrom(out, inPlace, frames))
                return false;
        }
        return true;
    }

    // --- FLAC in Ogg: each packet after the headers is one FLAC frame, fed to
    // libFLAC's native decoder behind a "fLaC" marker and the metadata blocks.
    bool flacHead(const std::uint8_t* b, std::size_t size)
    {
        m_codec = Codec::flac;
        if (b[5] != 1)
            return fail("unsupported Ogg FLAC version");
        if (std::memcmp(b + 9, "fLaC", 4) != 0)
            return fail("invalid Ogg FLAC header");
        // High byte first: the number of header packets that follow this one.
        m_flacHeadersLeft = (b[7] << 8) | b[8];
        m_flac = FLAC__stream_decoder_new();
        if (!m_flac)
            return fail("out of memory");
        // drainFlac() flushes the decoder between packets, which turns MD5 checking off in any
        // case.
        FLAC__stream_decoder_set_md5_checking(m_flac, false);
        // The null callbacks are seek, tell, length and end-of-file: the input is a queue that can
        // only be read forwards.
        if (FLAC__stream_decoder_init_stream(m_flac, &OggDecoder::flacRead, nullptr, nullptr, nullptr, nullptr,
                                             &OggDecoder::flacWrite, &OggDecoder::flacMetadata,
                                             &OggDecoder::flacError, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return fail("cannot start the FLAC decoder");
        // The 9 mapping bytes are left out, so libFLAC sees its input begin with "fLaC" as in a
        // native file.
        m_flacIn.assign(b + 9, b + size);
        // With a count of zero the headers already pass as queued, but flacPacket() still queues
        // header packets until the first frame shows up.
        m_flacHeadersQueued = m_flacHeadersLeft == 0;
        return true;
    }

    bool flacPacket(const std::uint8_t* b, std::size_t size)
    {
        // The frame sync code: FF F8 and FF F9 both pass, since the last bit only tells fixed from
        // variable block size.
        const bool frame = size >= 2 && b[0] == 0xFF && (b[1] & 0xFE) == 0xF8;
        if (!m_flacMetadataDone && !frame) {
            m_flacIn.insert(m_flacIn.end(), b, b + size);
            if (m_flacHeadersLeft > 0 && --m_flacHeadersLeft == 0)
                m_flacHeadersQueued = true;
            return true;
        }
        if (!frame)
            return fail("corrupt FLAC frame");
        m_flacIn.insert(m_flacIn.end(), b, b + size);
        // The metadata is decoded at the first frame, the point where it is certain that no header
        // packet is still to come.
        if (!m_flacMetadataDone) {
            // flacMetadata() cannot return a failure, so one it recorded has to be looked for in
            // m_error, and its message is kept.
            if (!FLAC__stream_decoder_process_until_end_of_metadata(m_flac) || !m_error.empty())
                return fail(m_error.empty() ? "invalid FLAC metadata" : m_error);
            if (!m_flacFormatSet)
                return fail("FLAC stream without stream information");
            m_flacMetadataDone = true;
        }
        return drainFlac();
    }

    // Decodes every frame handed over so far. libFLAC reads ahead into its own
    // buffer, so frames are decoded until it asks for bytes that are not
    // there yet; that happens at a frame boundary, where a flush loses nothing.
    bool drainFlac()
    {
        for (int guard = 0; guard < 1000000; ++guard) {
            m_flacStarved = false;
            const bool ok = FLAC__stream_decoder_process_single(m_flac);
            // The order of these tests matters. A callback's own error is the most exact, and
            // running out of input also makes libFLAC report an abort, so it has to be recognised
            // before the test for corrupt data.
            if (!m_error.empty())
                return false;
            if (m_flacStarved) {
                // Takes the decoder out of its aborted state and back to looking for a frame,
                // ready for the next packet.
                FLAC__stream_decoder_flush(m_flac);
                break;
            }
            if (!ok || FLAC__stream_decoder_get_state(m_flac) == FLAC__STREAM_DECODER_ABORTED)
                return fail("corrupt FLAC frame");
            if (FLAC__stream_decoder_get_state(m_flac) == FLAC__STREAM_DECODER_END_OF_STREAM)
                break;
        }
        // Once everything is read the queue starts over; otherwise it would grow with the whole
        // stream.
        if (m_flacPos >= m_flacIn.size()) {
            m_flacIn.clear();
            m_flacPos = 0;
        }
        return true;
    }

    static FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                  void* user)
    {
        auto* self = static_cast<OggDecoder*>(user);
        const std::size_t left = self->m_flacIn.size() - self->m_flacPos;
        // An empty queue has two meanings: the real end after finish(), or a pause until the next
        // packet, which m_flacStarved lets drainFlac() tell from a failure.
        if (left == 0) {
            *bytes = 0;
            if (self->m_finished)
                return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            self->m_flacStarved = true;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        const std::size_t n = std::min(left, *bytes);
        std::memcpy(buffer, self->m_flacIn.data() + self->m_flacPos, n);
        self->m_flacPos += n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[], void* user)
    {
        auto* self = static_cast<OggDecoder*>(user);
        const auto ch = static_cast<std::size_t>(self->m_channels);
        // The output buffer is sized by m_channels, so a frame with another channel count must not
        // be written.
        if (frame->header.channels != ch || !self->m_flacFormatSet) {
            self->fail("FLAC frame does not match the stream information");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const auto frames = static_cast<std::size_t>(frame->header.blocksize);
        const int bits = self->m_bitsPerSample;
        bool inPlace = false;
        std::int16_t* const start = self->target(frames, inPlace);
        // 16-bit mono and stereo need no scaling and have their own loops; other depths and
        // channel counts take the general path below.
        if (bits == 16 && ch <= 2) {
            if (ch == 1) {
                for (std::size_t i = 0; i < frames; ++i)
                    start[i] = static_cast<std::int16_t>(buffer[0][i]);
            } else {
                const FLAC__int32* left = buffer[0];
                const FLAC__int32* right = buffer[1];
                for (std::size_t i = 0; i < frames; ++i) {
                    start[2 * i] = static_cast<std::int16_t>(left[i]);
                    start[2 * i + 1] = static_cast<std::int16_t>(right[i]);
                }
            }
        } else {
            for (std::size_t c = 0; c < ch; ++c) {
                const FLAC__int32* in = buffer[c];
                std::int16_t* out = start + c;
                // Other depths are scaled to 16 bits: an 8-bit 100 becomes 100 * 256 = 25600, and
                // a 24-bit 1000000 becomes 1000000 >> 8 = 3906.
                if (bits <= 16) {
                    for (std::size_t i = 0; i < frames; ++i)
                        out[i * ch] = static_cast<std::int16_t>(in[i] * (1 << (16 - bits)));
                } else {
                    for (std::size_t i = 0; i < frames; ++i)
                        out[i * ch] = static_cast<std::int16_t>(in[i] >> (bits - 16));
                }
            }
        }
        // emitFrom() has recorded the error by now; the abort makes libFLAC stop, and drainFlac()
        // then finds m_error set.
        if (!self->emitFrom(start, inPlace, frames))
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void flacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* user)
    {
        auto* self = static_cast<OggDecoder*>(user);
        // Only the first stream information block counts, because the sink's format is set from
        // it.
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || self->m_flacFormatSet)
            return;
        const auto& info = metadata->data.stream_info;
        const int rate = static_cast<int>(info.sample_rate);
        const int channels = static_cast<int>(info.channels);
        // Depths of 4 to 32 bits keep the shifts in flacWrite() between 12 up and 16 down.
        if (!validFormat(rate, channels) || info.bits_per_sample < 4 || info.bits_per_sample > 32
            || !self->m_sink.setFormat(rate, channels)) {
            self->fail(formatText(rate, channels));
            return;
        }
        self->m_channels = channels;
        self->m_bitsPerSample = static_cast<int>(info.bits_per_sample);
        self->m_flacFormatSet = true;
    }

    // Whatever libFLAC reports here ends the stream: the recorded error stops drainFlac() after
    // the current call.
    static void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* user)
    {
        static_cast<OggDecoder*>(user)->fail(std::string("corrupt FLAC data: ")
                                             + FLAC__StreamDecoderErrorStatusString[status]);
    }

    ogg_sync_state m_sync{};
    ogg_stream_state m_stream{};
    bool m_streamReady = false;
    int m_serial = 0;
    bool m_ended = false;
    bool m_finished = false;
    // Stays -1 until the last page is seen, and allowed() then trims nothing.
    std::int64_t m_finalGranule = -1;
    std::int64_t m_granuleOffset = 0;
    // Frames passed on at the decoded rate, without those skipped at the start or trimmed at the
    // end.
    std::int64_t m_produced = 0;
    Codec m_codec = Codec::unknown;
    int m_channels = 0;
    std::vector<std::int16_t> m_pcm;

    static constexpr int kMaxOpusFrames = 5760; // 120 ms at 48 kHz
    OpusMSDecoder* m_opus = nullptr;
    bool m_opusTagsSeen = false;
    int m_opusRate = 48000;
    int m_granulesPerFrame = 1; // 48 kHz granules per decoded frame
    int m_preSkip = 0;
    // Decoded frames still to be dropped, counting down to 0, whereas m_preSkip stays in 48 kHz
    // samples.
    int m_skip = 0;

    vorbis_info m_vorbisInfo{};
    vorbis_comment m_vorbisComment{};
    vorbis_dsp_state m_vorbisDsp{};
    vorbis_block m_vorbisBlock{};
    int m_vorbisHeaders = 0;
    bool m_vorbisReady = false;

    FLAC__StreamDecoder* m_flac = nullptr;
    std::vector<std::uint8_t> m_flacIn;
    // Index of the first byte in m_flacIn that libFLAC has not read yet.
    std::size_t m_flacPos = 0;
    int m_flacHeadersLeft = 0;
    bool m_flacHeadersQueued = false;
    bool m_flacMetadataDone = false;
    bool m_flacFormatSet = false;
    bool m_flacStarved = false;
    int m_bitsPerSample = 16;
};

// ---------------------------------------------------------------------------
// MP3 through libmpg123's feed interface.

class Mp3Decoder final : public Decoder {
public:
    explicit Mp3Decoder(PcmSink& sink) : Decoder(sink)
    {
        static std::once_flag once;
        // The library is set up once for the process, before the first handle is made, even when
        // decoders are created on several threads.
        std::call_once(once, [] { mpg123_init(); });
        int err = MPG123_OK;
        m_handle = mpg123_new(nullptr, &err);
        if (!m_handle) {
            fail("cannot start the MP3 decoder");
            // The handle stays null, but m_error is set, and feed() and finish() test that before
            // they touch the handle.
            return;
        }
        // Gapless decoding removes the encoder's delay and padding where the stream states them.
        mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
        mpg123_param(m_handle, MPG123_RESYNC_LIMIT, 16384, 0.0);
        // All output formats are cleared and only signed 16-bit allowed again at each rate, which
        // is what lets drain() read the output as int16 samples.
        mpg123_format_none(m_handle);
        const long* rates = nullptr;
        std::size_t count = 0;
        mpg123_rates(&rates, &count);
        for (std::size_t i = 0; i < count; ++i)
            mpg123_format(m_handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_open_feed(m_handle) != MPG123_OK)
            fail("cannot start the MP3 decoder");
    }

    ~Mp3Decoder() override
    {
        if (m_handle) {
            mpg123_close(m_handle);
            mpg123_delete(m_handle);
        }
    }

    bool feed(const std::uint8_t* data, std::size_t size) override
    {
        if (!m_error.empty())
            return false;
        if (mpg123_feed(m_handle, data, size) != MPG123_OK)
            return fail(std::string("MP3 decoder: ") + mpg123_strerror(m_handle));
        return drain();
    }

    bool finish() override
    {
        if (!m_error.empty())
            return false;
        if (!drain())
            return false;
        // No format means that not one frame was recognised. A frame cut off at the end is no
        // error, since drain() succeeds when more input is wanted.
        if (!m_formatSet)
            return fail("no MPEG audio frames found");
        return true;
    }

private:
    bool drain()
    {
        for (;;) {
            off_t frameNumber = 0;
            unsigned char* audio = nullptr;
            std::size_t bytes = 0;
            const int r = mpg123_decode_frame(m_handle, &frameNumber, &audio, &bytes);
            // Announced before the first samples of a format, so m_channels is set by the time it
            // is used as a divisor.
            if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                mpg123_getformat(m_handle, &rate, &channels, &encoding);
                // The same format may be announced again; a different one is refused, because the
                // samples before it were written in the first.
                if (m_formatSet) {
                    if (rate != m_rate || channels != m_channels)
                        return fail("MP3 format changed inside the stream");
                } else {
                    if (!validFormat(static_cast<int>(rate), channels) || !m_sink.setFormat(static_cast<int>(rate), channels))
                        return fail(formatText(static_cast<int>(rate), channels));
                    m_formatSet = true;
                    m_rate = rate;
                    m_channels = channels;
                }
                continue;
            }
            if (r == MPG123_OK) {
                // A frame can decode to no samples, for instance when gapless trimming takes all
                // of it.
                if (bytes > 0 && audio) {
                    // Bytes to frames: 4608 bytes of stereo are 4608 / (2 * 2) = 1152 frames.
                    const std::size_t frames = bytes / (sizeof(std::int16_t) * static_cast<std::size_t>(m_channels));
                    if (!m_sink.write(reinterpret_cast<const std::int16_t*>(audio), frames))
                        return fail("audio buffer full");
                }
                continue;
            }
            // Running out of input is the normal way out, and the next feed() goes on from there.
            if (r == MPG123_NEED_MORE || r == MPG123_DONE)
                return true;
            return fail(std::string("MP3 decoder: ") + mpg123_plain_strerror(r));
        }
    }

    mpg123_handle* m_handle = nullptr;
    bool m_formatSet = false;
    long m_rate = 0;
    int m_channels = 0;
};

} // namespace

StreamFormat detectFormat(const std::uint8_t* b, std::size_t size)
{
    // The longest magic compared here has 4 bytes, so with fewer the answer is to ask again with
    // more.
    if (size < 4)
        return StreamFormat::needMore;
    if (std::memcmp(b, "OggS", 4) == 0)
        return StreamFormat::ogg;
    // MP3 files often start with an ID3 tag, so no frame header is found at the first byte.
    if (std::memcmp(b, "ID3", 3) == 0)
        return StreamFormat::mp3;
    if (isMpegAudioFrameHeader(b, size))
        return StreamFormat::mp3;
    return StreamFormat::unknown;
}

// Returns null for needMore and unknown, so the caller has to test the result.
std::unique_ptr<Decoder> makeDecoder(StreamFormat format, PcmSink& sink)
{
    switch (format) {
    case StreamFormat::ogg: return std::make_unique<OggDecoder>(sink);
    case StreamFormat::mp3: return std::make_unique<Mp3Decoder>(sink);
    default: return nullptr;
    }
}

} // namespace vemora::audio
