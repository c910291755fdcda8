/*
 * Computes the checksum one byte at a time from a 256-entry table that is built on first use and
 * shared by later calls.
 */
#include "features/device/services/jieli_rcsp/protocol/crc16.h"

#include <array>

namespace vemora::rcsp {

namespace {
const std::array<std::uint16_t, 256>& table()
{
    static const std::array<std::uint16_t, 256> entries = [] {
        std::array<std::uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth folds in
            // the polynomial to give 0x1021.
            std::uint16_t value = std::uint16_t(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 0x8000) ? std::uint16_t((value << 1) ^ 0x1021) : std::uint16_t(value << 1);
            t[i] = value;
        }
        return t;
    }();
    return entries;
}
} // namespace

// Passing an earlier result as crc continues the checksum over data held in pieces; a size of 0
// returns crc unchanged.
std::uint16_t CRC16::calculate(const char* data, qsizetype size, std::uint16_t crc)
{
    const auto& t = table();
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (qsizetype i = 0; i < size; ++i)
        crc = std::uint16_t(t[((crc >> 8) ^ p[i]) & 0xFF] ^ (crc << 8));
    return crc;
}

std::uint16_t CRC16::calculate(const QByteArray& bytes)
{
    return calculate(bytes.constData(), bytes.size());
}

} // namespace vemora::rcsp
