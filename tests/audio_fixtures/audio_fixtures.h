#pragma once

// Compressed test audio made on the spot: a sine tone encoded with the codec
// libraries, plus helpers to cut an Ogg stream at a given play time and to
// build Ogg streams around hand-made header packets.

#include <cstdint>
#include <vector>

namespace vemora::test::audio {

using Bytes = std::vector<std::uint8_t>;

struct Tone {
    int rate = 24000;
    int channels = 1;
    double seconds = 1.0;
    double frequency = 440.0;
    float amplitude = 0.5f;
    float noise = 0.0f; // white noise added on top (benchmarks: keeps codecs honest)

    long frames() const { return static_cast<long>(seconds * rate + 0.5); }
};

// Interleaved float samples of the tone.
std::vector<float> toneSamples(const Tone& tone);

// Ogg Opus at the tone's rate (8, 12, 16, 24 or 48 kHz); one page per 100 ms.
Bytes encodeOggOpus(const Tone& tone, int bitrate = 32000);
Bytes encodeOggVorbis(const Tone& tone, float quality = 0.3f);
Bytes encodeOggFlac(const Tone& tone);
// MP3 with a LAME tag, so gapless decoding gives the exact length.
Bytes encodeMp3(const Tone& tone, int kbps = 64);

// The leading whole pages of an Ogg stream whose granule position stays at
// or below `granule`, and the granule position of the last of them.
struct OggPrefix {
    Bytes bytes;
    std::int64_t granule = 0;
};
OggPrefix oggPrefix(const Bytes& ogg, std::int64_t granule);

// An Ogg stream holding the given packets, the first one on a page of its own.
Bytes oggStream(const std::vector<Bytes>& packets);

} // namespace vemora::test::audio
