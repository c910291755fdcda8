/*
 * Counts the users of one store connection, so that it opens for the first and closes after the
 * last. Each acquire() that succeeds needs one release(); one that throws must get none, as its
 * user is already taken back.
 */
#include "features/payment/services/shared_store.h"

#include "platform/local_store_client.h"
#include "platform/plugin_registry.h"
#include "shared/providers/global_providers.h"
#include "utils/logger.h"

namespace vemora {

SharedStore::SharedStore(StoreClient* client, std::shared_ptr<void> keepAlive)
    : m_client(client), m_keepAlive(std::move(keepAlive))
{
}

QCoro::Task<> SharedStore::acquire()
{
    // Counted before the await, so that another user's release() during the connecting does not
    // reach zero and end the connection.
    ++m_users;
    if (m_client->isConnected())
        co_return;
    try {
        co_await m_client->startConnection();
    } catch (...) {
        --m_users;
        throw;
    }
}

void SharedStore::release()
{
    if (m_users <= 0)
        return;
    if (--m_users == 0)
        m_client->endConnection();
}

const Provider<SharedStore> sharedStoreProvider{
    "sharedStoreProvider", [](Container& c) -> std::shared_ptr<SharedStore> {
        auto registry = c.read(pluginRegistryProvider);
        if (auto* client = registry->get<StoreClient>(plugin_keys::inAppPurchase))
            return std::make_shared<SharedStore>(client, registry); // lives with the registry
        auto local = std::make_shared<LocalStoreClient>();
        return std::make_shared<SharedStore>(local.get(), local);
    }};

} // namespace vemora
