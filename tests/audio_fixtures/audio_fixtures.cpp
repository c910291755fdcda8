/*
 * Turns a computed sine tone into compressed audio in memory, and cuts or builds Ogg streams. Each
 * encoder takes its input from toneSamples, so equal tones give every codec the same signal, and
 * throws std::runtime_error when its library refuses the settings. The Opus and Vorbis paths wrap
 * packets into Ogg pages here, while libFLAC and LAME deliver finished bytes. oggPrefix walks such
 * a stream page by page and relies on the granule positions written into it. Calls share no state,
 * and seeds and serial numbers are fixed.
 */
#include "audio_fixtures.h"

#include <FLAC/stream_encoder.h>
#include <lame/lame.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace vemora::test::audio {

namespace {

// The page points into libogg's own buffers, which the next call on the stream may change, so its
// bytes are copied at once.
void appendPage(Bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Low byte first, as the Opus header needs: 312 (0x0138) becomes 38 01. Higher bits are dropped.
void put16(Bytes& b, int v)
{
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

} // namespace

// All channels of a frame get the same value. The noise starts from the same seed on each call, so
// equal tones give equal samples.
std::vector<float> toneSamples(const Tone& tone)
{
    const long frames = tone.frames();
    std::vector<float> out(static_cast<std::size_t>(frames * tone.channels));
    std::uint32_t seed = 12345;
    for (long i = 0; i < frames; ++i) {
        auto v = static_cast<float>(tone.amplitude
                                    * std::sin(2.0 * M_PI * tone.frequency * static_cast<double>(i) / tone.rate));
        if (tone.noise > 0) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed, divided by 2^23 and lowered by 1, land between -1 and
            // just under 1.
            v += tone.noise * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        for (int c = 0; c < tone.channels; ++c)
            out[static_cast<std::size_t>(i * tone.channels + c)] = v;
    }
    return out;
}

// libopus works at the tone's rate, but Ogg Opus positions count at 48 kHz whatever that rate is;
// scale converts between the two.
Bytes encodeOggOpus(const Tone& tone, int bitrate)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(tone.rate, tone.channels, OPUS_APPLICATION_AUDIO, &err);
    if (!enc)
        throw std::runtime_error("opus encoder");
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    int lookahead = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    const int scale = 48000 / tone.rate;
    // Players drop this many leading samples to hide the encoder's delay: a look-ahead of 156 at
    // 24 kHz gives 312.
    const int preSkip = lookahead * scale;

    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    Bytes out;
    ogg_page page;
    ogg_packet op{};

    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(tone.channels)};
    put16(head, preSkip);
    put32(head, static_cast<std::uint32_t>(tone.rate));
    // Output gain 0, then mapping family 0, which covers mono and stereo without a channel table.
    put16(head, 0);
    head.push_back(0);
    op.packet = head.data();
    op.bytes = static_cast<long>(head.size());
    op.b_o_s = 1;
    ogg_stream_packetin(&os, &op);
    // Flushing forces out even a tiny page. The identification header must be alone on the first
    // page, and the tags must end their page before audio starts.
    while (ogg_stream_flush(&os, &page))
        appendPage(out, page);

    Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    put32(tags, 4);
    tags.insert(tags.end(), {'t', 'e', 's', 't'});
    put32(tags, 0);
    op = {};
    op.packet = tags.data();
    op.bytes = static_cast<long>(tags.size());
    op.packetno = 1;
    ogg_stream_packetin(&os, &op);
    while (ogg_stream_flush(&os, &page))
        appendPage(out, page);

    const auto samples = toneSamples(tone);
    const long frames = tone.frames();
    const int frameSize = tone.rate / 50; // 20 ms
    std::vector<float> frame(static_cast<std::size_t>(frameSize * tone.channels));
    std::vector<unsigned char> packet(4000);
    // Encode the tone plus the encoder's look-ahead, so every sample comes out.
    const long total = frames + lookahead;
    std::int64_t packetNo = 2;
    int inPage = 0;
    for (long pos = 0; pos < total; pos += frameSize) {
        // The encoder takes whole frames only. Clearing pads the end with silence and removes what
        // the previous round left behind.
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (long i = 0; i < frameSize && pos + i < frames; ++i)
            for (int c = 0; c < tone.channels; ++c)
                frame[static_cast<std::size_t>(i * tone.channels + c)]
                    = samples[static_cast<std::size_t>((pos + i) * tone.channels + c)];
        const int n = opus_encode_float(enc, frame.data(), frameSize, packet.data(), static_cast<int>(packet.size()));
        if (n < 0)
            throw std::runtime_error("opus encode");
        const bool last = pos + frameSize >= total;
        op = {};
        op.packet = packet.data();
        op.bytes = n;
        op.packetno = packetNo++;
        op.e_o_s = last ? 1 : 0;
        // The last position leaves out the padding, so players trim it. One second at 24 kHz with
        // look-ahead 156 takes 51 packets, which would end at 48960; the mark is 48312, and minus
        // the pre-skip of 312 that is exactly 48000.
        op.granulepos = last ? static_cast<std::int64_t>(frames) * scale + preSkip
                             : static_cast<std::int64_t>(pos + frameSize) * scale;
        ogg_stream_packetin(&os, &op);
        // Five packets of 20 ms end a page every 4800 positions, which gives oggPrefix regular
        // places to cut.
        if (++inPage == 5 || last) {
            inPage = 0;
            while (ogg_stream_flush(&os, &page))
                appendPage(out, page);
        }
    }
    ogg_stream_clear(&os);
    opus_encoder_destroy(enc);
    return out;
}

Bytes encodeOggVorbis(const Tone& tone, float quality)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, tone.channels, tone.rate, quality) != 0)
        throw std::runtime_error("vorbis encoder");
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 4321);
    Bytes out;
    ogg_page page;
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    // Ends the header pages here, so that audio starts on a fresh page as Vorbis in Ogg requires.
    while (ogg_stream_flush(&os, &page))
        appendPage(out, page);

    const auto samples = toneSamples(tone);
    const long frames = tone.frames();
    const long chunk = 1024;
    long pos = 0;
    bool eos = false;
    // Runs until the page marked as the last is out, not just until the samples are used up. 24000
    // frames make 23 chunks of 1024, one of 448, then a round with n at 0.
    while (!eos) {
        const long n = std::min(chunk, frames - pos);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (long i = 0; i < n; ++i)
                for (int c = 0; c < tone.channels; ++c)
                    buffer[c][i] = samples[static_cast<std::size_t>((pos + i) * tone.channels + c)];
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            pos += n;
        } else {
            // Zero samples tell the encoder that the input has ended; without this no packet would
            // carry the end mark.
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            // No packet is asked for here because the bitrate manager hands them out below.
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &page)) {
                    appendPage(out, page);
                    if (ogg_page_eos(&page))
                        eos = true;
                }
            }
        }
        if (n <= 0) {
            while (ogg_stream_flush(&os, &page)) {
                appendPage(out, page);
                if (ogg_page_eos(&page))
                    eos = true;
            }
        }
    }
    // The block refers to the DSP state and that to vi, so they are cleared in this order.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

namespace {
// libFLAC calls this with finished Ogg bytes during set-up, encoding and finish; user is the Bytes
// given at init.
FLAC__StreamEncoderWriteStatus flacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                         uint32_t, uint32_t, void* user)
{
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
} // namespace

Bytes encodeOggFlac(const Tone& tone)
{
    Bytes out;
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(enc, static_cast<uint32_t>(tone.channels));
    FLAC__stream_encoder_set_bits_per_sample(enc, 16);
    FLAC__stream_encoder_set_sample_rate(enc, static_cast<uint32_t>(tone.rate));
    FLAC__stream_encoder_set_compression_level(enc, 5);
    // With no seek callback the stream header cannot be rewritten afterwards, so the length given
    // here is the one that stays in it.
    FLAC__stream_encoder_set_total_samples_estimate(enc, static_cast<FLAC__uint64>(tone.frames()));
    FLAC__stream_encoder_set_ogg_serial_number(enc, 777);
    if (FLAC__stream_encoder_init_ogg_stream(enc, nullptr, flacWrite, nullptr, nullptr, nullptr, &out)
        != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw std::runtime_error("flac encoder");
    const auto samples = toneSamples(tone);
    std::vector<FLAC__int32> ints(samples.size());
    // Full scale 1.0 becomes 32767, and 0.5 becomes 16384 after rounding.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ints[i] = static_cast<FLAC__int32>(std::lround(samples[i] * 32767.0f));
    FLAC__stream_encoder_process_interleaved(enc, ints.data(), static_cast<uint32_t>(tone.frames()));
    // Pushes the last partial block through flacWrite, so out is complete only after this.
    FLAC__stream_encoder_finish(enc);
    FLAC__stream_encoder_delete(enc);
    return out;
}

Bytes encodeMp3(const Tone& tone, int kbps)
{
    lame_global_flags* gf = lame_init();
    lame_set_in_samplerate(gf, tone.rate);
    // Set explicitly, since LAME may otherwise pick a lower output rate to suit the bitrate.
    lame_set_out_samplerate(gf, tone.rate);
    lame_set_num_channels(gf, tone.channels);
    lame_set_mode(gf, tone.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(gf, kbps);
    // Makes LAME reserve the first frame for the tag that is filled in at the end.
    lame_set_bWriteVbrTag(gf, 1);
    lame_set_quality(gf, 5);
    if (lame_init_params(gf) < 0)
        throw std::runtime_error("lame");
    const auto samples = toneSamples(tone);
    const long frames = tone.frames();
    // LAME's worst case for one call: 24000 frames need 37200 bytes.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(1.25 * static_cast<double>(frames) + 7200));
    int n = 0;
    if (tone.channels == 2) {
        n = lame_encode_buffer_interleaved_ieee_float(gf, samples.data(), static_cast<int>(frames), buffer.data(),
                                                      static_cast<int>(buffer.size()));
    } else {
        n = lame_encode_buffer_ieee_float(gf, samples.data(), nullptr, static_cast<int>(frames), buffer.data(),
                                          static_cast<int>(buffer.size()));
    }
    if (n < 0)
        throw std::runtime_error("lame encode");
    Bytes out(buffer.begin(), buffer.begin() + n);
    // Must come before the tag is fetched, because the padding is known only once the last frames
    // are out.
    n = lame_encode_flush(gf, buffer.data(), static_cast<int>(buffer.size()));
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    // The tag frame (with delay and padding) replaces the placeholder at the start.
    unsigned char tag[4096];
    const std::size_t tagSize = lame_get_lametag_frame(gf, tag, sizeof tag);
    if (tagSize > 0 && tagSize <= out.size())
        std::memcpy(out.data(), tag, tagSize);
    lame_close(gf);
    return out;
}

// Stops at the first page past the limit. With Opus pages ending at 4800 and 9600, a granule of
// 7000 keeps the pages up to 4800 and returns 4800.
OggPrefix oggPrefix(const Bytes& ogg, std::int64_t granule)
{
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    char* buffer = ogg_sync_buffer(&oy, static_cast<long>(ogg.size()));
    std::memcpy(buffer, ogg.data(), ogg.size());
    ogg_sync_wrote(&oy, static_cast<long>(ogg.size()));
    OggPrefix prefix;
    ogg_page page;
    while (ogg_sync_pageout(&oy, &page) == 1) {
        const std::int64_t g = ogg_page_granulepos(&page);
        if (g > granule)
            break;
        appendPage(prefix.bytes, page);
        // A page on which no packet ends has position -1; its bytes are kept, but it does not move
        // the result.
        if (g >= 0)
            prefix.granule = g;
    }
    ogg_sync_clear(&oy);
    return prefix;
}

// Each packet is flushed onto pages of its own, all at position 0. A single packet carries both
// the start and end marks; an empty list gives empty bytes.
Bytes oggStream(const std::vector<Bytes>& packets)
{
    ogg_stream_state os;
    ogg_stream_init(&os, 99);
    Bytes out;
    ogg_page page;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op{};
        // libogg's field is not const, but ogg_stream_packetin only copies from it.
        op.packet = const_cast<unsigned char*>(packets[i].data());
        op.bytes = static_cast<long>(packets[i].size());
        op.b_o_s = i == 0 ? 1 : 0;
        op.e_o_s = i + 1 == packets.size() ? 1 : 0;
        op.packetno = static_cast<std::int64_t>(i);
        op.granulepos = 0;
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_flush(&os, &page))
            appendPage(out, page);
    }
    ogg_stream_clear(&os);
    return out;
}

} // namespace vemora::test::audio
