/*
 * Derives a 16-byte answer from a key, a random value and an address by running one block cipher
 * twice. The first run encrypts the random value; its output is mixed with that value and the
 * address, then encrypted again under a key derived from the first. Both runs expand their key
 * into 17 round keys and share lookup tables built on first use.
 */
#include "features/device/services/jieli_rcsp/protocol/link_cipher.h"

#include <array>
#include <cstdint>

namespace vemora::rcsp {

namespace {
using Block = std::array<std::uint8_t, 16>;

struct Tables {
    std::array<std::uint8_t, 256> exp{};
    std::array<std::uint8_t, 256> log{};
    std::array<Block, 17> bias{}; // bias[p - 1] for round keys p = 2..17
};

unsigned pow45(unsigned exponent)
{
    // Reducing at each step keeps the product small, so large exponents cannot overflow.
    unsigned value = 1;
    for (unsigned i = 0; i < exponent; ++i)
        value = (value * 45) % 257;
    return value;
}

const Tables& tables()
{
    static const Tables t = [] {
        Tables tables;
        unsigned value = 1;
        for (int i = 0; i < 256; ++i) {
            // The powers of 45 modulo 257 run through 1 to 256 once each. 256 does not fit a byte
            // and is stored as 0, so exp[128] is 0 and log[0] is 128.
            tables.exp[i] = std::uint8_t(value == 256 ? 0 : value);
            tables.log[tables.exp[i]] = std::uint8_t(i);
            value = (value * 45) % 257;
        }
        for (unsigned p = 2; p <= 17; ++p) {
            for (unsigned i = 0; i < 16; ++i)
                tables.bias[p - 1][i] = std::uint8_t(pow45(pow45(17 * p + i + 1)) % 256);
        }
        return tables;
    }();
    return t;
}

// Bytes 0, 3, 4, 7, 8, 11, 12, 15 are combined by XOR in the first key addition.
constexpr bool xorPosition(int i) { return (i % 4) == 0 || (i % 4) == 3; }

// Entry i names the source position: output byte 0 is taken from input byte 8.
constexpr int kPermutation[16] = {8, 11, 12, 15, 2, 1, 6, 5, 10, 9, 14, 13, 0, 7, 4, 3};

std::array<Block, 17> subKeys(const Block& key)
{
    const Tables& t = tables();
    std::array<Block, 17> keys{};
    std::array<std::uint8_t, 17> reg{};
    std::uint8_t parity = 0;
    for (int i = 0; i < 16; ++i) {
        reg[i] = key[i];
        parity ^= key[i];
    }
    // The XOR of the key bytes extends the register to 17 bytes.
    reg[16] = parity;
    keys[0] = key;
    for (int p = 2; p <= 17; ++p) {
        // The rotation by three bits accumulates from one round key to the next; 0x81 becomes
        // 0x0C.
        for (auto& b : reg)
            b = std::uint8_t((b << 3) | (b >> 5));
        // The 16-byte window starts one byte later for each key and wraps around: key 2 starts at
        // reg[1], key 17 at reg[16] followed by reg[0].
        for (int j = 0; j < 16; ++j)
            keys[p - 1][j] = std::uint8_t(reg[(p - 1 + j) % 17] + t.bias[p - 1][j]);
    }
    return keys;
}

void mixIn(Block& x, const Block& k, bool xorAtXorPositions)
{
    // The flag swaps the two operations: true XORs at the XOR positions and adds modulo 256
    // elsewhere, false does the reverse.
    for (int i = 0; i < 16; ++i) {
        if (xorPosition(i) == xorAtXorPositions)
            x[i] ^= k[i];
        else
            x[i] = std::uint8_t(x[i] + k[i]);
    }
}

// Ar, or Ar' (the input of round 1 is combined into the input of round 3).
Block encrypt(const Block& key, const Block& input, bool modified)
{
    const Tables& t = tables();
    const auto keys = subKeys(key);
    Block x = input;
    for (int round = 0; round < 8; ++round) {
        // Rounds count from 0, so this is round 3, and the input goes in before that round's first
        // key.
        if (modified && round == 2)
            mixIn(x, input, true);
        mixIn(x, keys[2 * round], true);
        for (int i = 0; i < 16; ++i)
            x[i] = xorPosition(i) ? t.exp[x[i]] : t.log[x[i]];
        mixIn(x, keys[2 * round + 1], false);
        for (int level = 0; level < 4; ++level) {
            for (int i = 0; i < 16; i += 2) {
                // Both bytes are saved first because the first store overwrites a. Sums wrap at
                // 256: a=200, b=100 gives 244 and 44.
                const std::uint8_t a = x[i];
                const std::uint8_t b = x[i + 1];
                x[i] = std::uint8_t(2 * a + b);
                x[i + 1] = std::uint8_t(a + b);
            }
            // Only three shuffles occur, between the four mixing levels.
            if (level < 3) {
                Block shuffled;
                for (int i = 0; i < 16; ++i)
                    shuffled[i] = x[kPermutation[i]];
                x = shuffled;
            }
        }
    }
    mixIn(x, keys[16], true);
    return x;
}

Block toBlock(const QByteArray& bytes)
{
    // Short input is padded with zero bytes and anything past 16 bytes is ignored.
    Block b{};
    for (int i = 0; i < 16 && i < bytes.size(); ++i)
        b[i] = static_cast<std::uint8_t>(bytes[i]);
    return b;
}
} // namespace

QByteArray LinkCipher::e1(const QByteArray& key, const QByteArray& random, const QByteArray& address)
{
    const Block k = toBlock(key);
    const Block r = toBlock(random);
    Block x = encrypt(k, r, false);
    for (int i = 0; i < 16; ++i) {
        // The address repeats to fill the block, so with 6 bytes position 6 uses byte 0 again. The
        // empty check also avoids a modulo by zero.
        const std::uint8_t a = address.isEmpty() ? 0 : static_cast<std::uint8_t>(address[i % address.size()]);
        x[i] = std::uint8_t((x[i] ^ r[i]) + a);
    }
    static constexpr std::uint8_t offsets[8] = {233, 229, 223, 193, 179, 167, 149, 131};
    Block offsetKey{};
    for (int i = 0; i < 16; ++i) {
        // The second half swaps the operations: byte 0 adds 233, while byte 8 XORs it.
        const bool add = i < 8 ? (i % 2 == 0) : (i % 2 == 1);
        offsetKey[i] = add ? std::uint8_t(k[i] + offsets[i % 8]) : std::uint8_t(k[i] ^ offsets[i % 8]);
    }
    const Block out = encrypt(offsetKey, x, true);
    return QByteArray(reinterpret_cast<const char*>(out.data()), 16);
}

} // namespace vemora::rcsp
