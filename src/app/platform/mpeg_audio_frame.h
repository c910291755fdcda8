#pragma once

#include <cstddef>
#include <cstdint>

namespace vemora {

// Whether `data` begins with an MPEG audio frame header the audio engine
// decodes: the sync bits, then a known version, layer, bit rate and sampling
// rate. Needs at least three bytes.
inline bool isMpegAudioFrameHeader(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return false;
    const bool sync = data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;
    const int version = (data[1] >> 3) & 3;
    const int layer = (data[1] >> 1) & 3;
    const int bitrate = data[2] >> 4;
    const int rate = (data[2] >> 2) & 3;
    return sync && version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

} // namespace vemora
