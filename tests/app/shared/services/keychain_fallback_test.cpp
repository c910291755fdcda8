// Runs with a session bus address that leads nowhere: no keyring answers.
// Nothing else in this process touches the bus before the address is set.
#include "qcoro_test_helpers.h"

#include "shared/services/keychain_secure_storage.h"
#include "utils/logger.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

// Writes two tokens to a store that cannot reach a keyring, then checks that reads and removals
// are served from memory, that both writes together logged a single warning without token text,
// and that the remaining token is in no file under the config and data folders.
TEST(KeychainFallback, KeepsEntriesInMemoryAndWarnsOnce)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vemora-bus");
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& l) { lines << l; });
    KeychainSecureStorage store(QStringLiteral("VemoraFallbackTest"), std::chrono::seconds(3));
    runTask(store.write(QStringLiteral("_ACCESS_TOKEN"), QStringLiteral("secret-a")), 15000);
    runTask(store.write(QStringLiteral("_REFRESH_TOKEN"), QStringLiteral("secret-r")), 15000);
    // The sink refers to the local list, so it is detached before the list is destroyed.
    vemora::log.setOutput(nullptr);

    EXPECT_TRUE(store.isInMemoryFallback());
    EXPECT_EQ(runTask(store.read(QStringLiteral("_ACCESS_TOKEN"))), QStringLiteral("secret-a"));
    runTask(store.remove(QStringLiteral("_ACCESS_TOKEN")));
    EXPECT_EQ(runTask(store.read(QStringLiteral("_ACCESS_TOKEN"))), std::nullopt);
    // Stops the test on an empty list, since first() below needs an element.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[W]")));
    EXPECT_FALSE(lines.first().contains(QStringLiteral("secret")));

    // Nothing reached a plain file.
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::AppConfigLocation,
                                QStandardPaths::GenericDataLocation}) {
        QDirIterator it(QStandardPaths::writableLocation(location), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly)) {
                // Only the refresh token is searched for: the access token was removed above, so
                // its absence would prove nothing.
                EXPECT_FALSE(file.readAll().contains("secret-r")) << file.fileName().toStdString();
            }
        }
    }
}
