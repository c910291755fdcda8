#pragma once

#include <QByteArray>

namespace vemora::rcsp {

// The authentication function E1 of Bluetooth BR/EDR (SAFER+ based): 16 output
// bytes (the signed response followed by the ciphering offset) for a 16-byte key,
// a 16-byte random value and a 6-byte address.
namespace LinkCipher {
QByteArray e1(const QByteArray& key, const QByteArray& random, const QByteArray& address);
} // namespace LinkCipher

} // namespace vemora::rcsp
