// The system keyring: the test session starts gnome-keyring on a private bus.
#include "qcoro_test_helpers.h"

#include "shared/services/keychain_secure_storage.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

// Stores a token through one store instance, then reads and removes it through a second one, so
// the value has to come from the keyring and not from the first instance's memory.
TEST(KeychainSecureStorage, RoundTripThroughTheKeyring)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the test session (scripts/with-test-session)";
    // A fresh service name per run makes the first read find nothing, whatever earlier runs left
    // behind.
    const QString service = QStringLiteral("VemoraTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = QStringLiteral("_REFRESH_TOKEN");
    {
        KeychainSecureStorage store(service);
        EXPECT_EQ(runTask(store.read(key)), std::nullopt);
        runTask(store.write(key, QStringLiteral("r-令牌-1")));
        // In memory fallback the value would end with this scope, so the second half could not
        // pass.
        ASSERT_FALSE(store.isInMemoryFallback()) << "the keyring of the test session did not answer";
    }
    {
        // A new instance reads what the keyring kept.
        KeychainSecureStorage store(service);
        EXPECT_EQ(runTask(store.read(key)), QStringLiteral("r-令牌-1"));
        runTask(store.remove(key));
        EXPECT_EQ(runTask(store.read(key)), std::nullopt);
        EXPECT_FALSE(store.isInMemoryFallback());
    }
}
