/*
 * Turns the build settings into key objects, each created on the first call and shared by
 * reference afterwards.
 */
#include "features/device/services/jieli_rcsp/protocol/rcsp_key_material.h"

#include "build_settings.h"

namespace vemora::rcsp {

const LinkKeyMaterial& LinkKeyMaterial::fromBuildSettings()
{
    static const LinkKeyMaterial keys{
        QByteArray::fromHex(VEMORA_RCSP_LINK_KEY_HEX),
        QByteArray::fromHex(VEMORA_RCSP_ADDRESS_VALUE_HEX),
        QByteArray(VEMORA_RCSP_CONFIRM_WORD),
    };
    return keys;
}

const DeviceCheckKey& DeviceCheckKey::fromBuildSettings()
{
    static const DeviceCheckKey key{
        QByteArray::fromHex(VEMORA_RCSP_CHECK_KEY_WORD_HEX),
        VEMORA_RCSP_CHECK_ROTATION,
        VEMORA_RCSP_CHECK_MULTIPLIER,
        VEMORA_RCSP_CHECK_ADDEND,
    };
    return key;
}

} // namespace vemora::rcsp
