// The application's side of the stopped-keyring test, as a process of its
// own: with the sign-in it finds in the keyring, it stops the keyring daemon
// (its process id is the argument), renews the token pair and quits while the
// keyring has not answered, the way the application quits: through the
// store's last try when the application is about to quit. Prints "quitting"
// just before it asks to quit.
#include "features/auth/services/token_storage.h"
#include "shared/services/keychain_secure_storage.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace vemora;

namespace {

QCoro::Task<> renewAndQuit(std::shared_ptr<TokenStorage> tokens, qint64 daemon)
{
    const auto stored = co_await tokens->getTokens();
    if (!stored) {
        std::fprintf(stderr, "no sign-in in the keyring\n");
        QCoreApplication::exit(2);
        co_return;
    }
    ::kill(pid_t(daemon), SIGSTOP);
    // The renewal's first write goes out to the stopped daemon and waits.
    auto renewal = tokens->saveRefreshedTokens(TokenPair{QStringLiteral("renewed-a"), QStringLiteral("renewed-r")},
                                               tokens->generation());
    Q_UNUSED(renewal);
    QTimer::singleShot(200, [] {
        std::printf("quitting\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vemora::log.setOutput([](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    const qint64 daemon = app.arguments().value(1).toLongLong();
    if (daemon <= 0)
        return 2;
    auto tokens = std::make_shared<TokenStorage>(makeSystemSecureStorage(), nullptr);
    QTimer::singleShot(0, [tokens, daemon] { renewAndQuit(tokens, daemon); });
    return app.exec();
}
