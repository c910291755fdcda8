#pragma once

#include <QByteArray>

namespace vemora::rcsp {

// Values the app shares with the voice box's firmware. They come from the build
// settings and are never written to a log.

// The link authentication's values.
struct LinkKeyMaterial {
    QByteArray linkKey;      // 16 bytes: the key of the authentication function
    QByteArray addressValue; // 6 bytes: taken where the function expects a device address
    QByteArray confirmWord;  // 4 bytes: sent by both sides after accepting an answer

    bool isValid() const { return linkKey.size() == 16 && addressValue.size() == 6 && confirmWord.size() == 4; }
    static const LinkKeyMaterial& fromBuildSettings();
};

// The device check's values.
struct DeviceCheckKey {
    QByteArray keyWord; // 7 bytes
    int rotation = 1;   // 1..7
    int multiplier = 1;
    int addend = 0;     // 0..255

    static const DeviceCheckKey& fromBuildSettings();
};

} // namespace vemora::rcsp
