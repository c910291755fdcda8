// The application's side of the stopped-keyring test, as a process of its
// own: with the sign-in it finds in the keyring, it waits until the keyring
// holds that pair sealed (a start seals a pair an earlier version stored
// without its user entry), stops the keyring daemon (its process id is the
// argument), renews the token pair and closes its window while the keyring
// has not answered, the way the application quits: closing the last window
// quits, and the store gets its last try then. Prints "closing" just before
// it closes the window, and "waited <ms>" once the store's last try has
// ended, counted from just before the close.
#include "features/auth/services/token_storage.h"
#include "shared/services/keychain_secure_storage.h"
#include "utils/logger.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>

using namespace vemora;

namespace {

QElapsedTimer sinceClose;

QCoro::Task<> renewAndClose(std::shared_ptr<TokenStorage> tokens, qint64 daemon, QWindow* window)
{
    const auto stored = co_await tokens->getTokens();
    if (!stored) {
        std::fprintf(stderr, "no sign-in in the keyring\n");
        QCoreApplication::exit(2);
        co_return;
    }
    // The renewal is to stop at its first entry, not at the start's seal:
    // the keyring is read past the application's store (which answers from
    // memory what it wrote) until it holds the seal.
    KeychainSecureStorage probe;
    const QDeadlineTimer sealLimit(std::chrono::seconds(10));
    while (co_await probe.read(TokenStorage::userTokenKey) != stored->accessToken && !sealLimit.hasExpired())
        ;
    ::kill(pid_t(daemon), SIGSTOP);
    // The renewal's first write goes out to the stopped daemon and waits.
    auto renewal = tokens->saveRefreshedTokens(TokenPair{QStringLiteral("renewed-a"), QStringLiteral("renewed-r")},
                                               tokens->generation());
    Q_UNUSED(renewal);
    QTimer::singleShot(200, window, [window] {
        std::printf("closing\n");
        std::fflush(stdout);
        sinceClose.start();
        window->close();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    vemora::log.setOutput([](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    const qint64 daemon = app.arguments().value(1).toLongLong();
    if (daemon <= 0)
        return 2;
    QWindow window;
    window.resize(200, 200);
    window.show();
    auto tokens = std::make_shared<TokenStorage>(makeSystemSecureStorage(), nullptr);
    // After the store's own handler: its last try has ended.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        std::printf("waited %lld\n", static_cast<long long>(sinceClose.elapsed()));
        std::fflush(stdout);
    });
    QTimer::singleShot(0, [tokens, daemon, &window] { renewAndClose(tokens, daemon, &window); });
    return app.exec();
}
