#pragma once

#include <QByteArray>

#include <cstdint>

namespace vemora::rcsp {

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR),
// table driven, most significant bit first.
namespace CRC16 {
std::uint16_t calculate(const QByteArray& bytes);
std::uint16_t calculate(const char* data, qsizetype size, std::uint16_t crc = 0);
} // namespace CRC16

} // namespace vemora::rcsp
