/*
 * Creates device links over the radio taken from the plugin registry: shared() makes one on its
 * first call and keeps it, createLink() makes a new one each time.
 */
#include "features/device/services/device_connection.h"

#include "shared/providers/global_providers.h"

namespace vemora {

const Provider<DeviceConnection> deviceConnectionProvider{"deviceConnectionProvider", [](Container& c) {
    auto registry = c.read(pluginRegistryProvider);
    return std::make_shared<DeviceConnection>(registry->get<BleRadio>(plugin_keys::bleCentral));
}};

DeviceConnection::DeviceConnection(BleRadio* radio, rcsp::JieliRcspService::Options options, DevicePageTiming timing)
    : m_radio(radio), m_options(std::move(options)), m_timing(timing)
{
}

DeviceConnection::~DeviceConnection() = default;

rcsp::JieliRcspService* DeviceConnection::shared()
{
    if (!m_shared)
        m_shared = createLink();
    // Ownership stays here, so callers must not delete the pointer.
    return m_shared.get();
}

std::unique_ptr<rcsp::JieliRcspService> DeviceConnection::createLink() const
{
    return std::make_unique<rcsp::JieliRcspService>(m_radio.data(), m_options);
}

} // namespace vemora
