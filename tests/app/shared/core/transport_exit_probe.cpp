// Ends with a request still in flight, as the app does when it is closed right
// after a request it does not wait for (a sign-out): the request's task still
// holds the API client when the application object goes. It prints how many
// network threads run while the request is out, and how many are left when
// the application's teardown begins ("quit": the event loop quits first, as
// in the app; otherwise main just returns, as in the tests). With "quit" it
// then uses what outlived the manager: a stream that was open is cancelled
// and let go, and a new request fails as cancelled without reaching out.
#include "shared/core/api_client.h"
#include "shared/core/api_stream.h"
#include "shared/core/detached_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

int countNetworkThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccess"))
            ++count;
    }
    return count;
}

// A thread that has ended may show for a moment longer while it exits.
int networkThreads()
{
    QElapsedTimer timer;
    timer.start();
    int count = countNetworkThreads();
    while (count > 0 && timer.elapsed() < 2000) {
        QThread::msleep(1);
        count = countNetworkThreads();
    }
    return count;
}

// Added before any transport exists: post routines run newest first, so this
// one runs after theirs, as the application object starts to go.
void reportAtTeardown()
{
    std::printf("at teardown: %d\n", networkThreads());
    std::fflush(stdout);
}

QCoro::Task<> signOut(std::shared_ptr<vemora::ApiClient> client)
{
    co_await client->post(QStringLiteral("/api/v1/auth/logout"));
}

QCoro::Task<> openStream(std::shared_ptr<vemora::ApiClient> client, std::shared_ptr<vemora::ApiStream>* stream)
{
    *stream = co_await client->stream("GET", QStringLiteral("/events"));
}

// What a request sent now ends with.
QCoro::Task<> askAgain(std::shared_ptr<vemora::ApiClient> client, std::shared_ptr<QString> outcome)
{
    try {
        co_await client->get(QStringLiteral("/api/v1/templates"));
        *outcome = QStringLiteral("answered");
    } catch (const vemora::HttpFailure& failure) {
        *outcome = vemora::toString(failure.kind());
    }
}

} // namespace

int main(int argc, char** argv)
{
    qAddPostRoutine(reportAtTeardown);
    QCoreApplication app(argc, argv);
    const bool quit = argc > 1 && qstrcmp(argv[1], "quit") == 0;

    // A backend that takes the sign-out and never answers; an event stream
    // gets its head and a first event, and then nothing.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    bool received = false;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
            if (socket->readAll().startsWith("GET /events"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "6\r\ndata:1\r\n");
            else
                received = true;
        });
    });

    auto client = std::make_shared<vemora::ApiClient>(nullptr, nullptr, nullptr,
                                                      QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    std::shared_ptr<vemora::ApiStream> stream;
    if (quit) {
        vemora::detach(openStream(client, &stream));
    }
    vemora::detach(signOut(client));
    if (!quit)
        client.reset(); // only the request's task holds it now
    QElapsedTimer timer;
    timer.start();
    while ((!received || (quit && !(stream && stream->hasAvailable()))) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    std::printf("in flight: %d\n", received ? countNetworkThreads() : -1);
    std::fflush(stdout);
    if (quit) {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
        std::printf("after quit: %d\n", networkThreads());
        // Nothing of the ended manager is touched from here on.
        stream->cancel(QStringLiteral("closed"));
        std::printf("stream: %s\n", stream->isFinished() ? "finished" : "left as it was");
        stream.reset();
        auto outcome = std::make_shared<QString>();
        vemora::detach(askAgain(client, outcome));
        client.reset();
        timer.restart();
        while (outcome->isEmpty() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::printf("asked again: %s\n", outcome->isEmpty() ? "waiting" : qPrintable(*outcome));
        std::fflush(stdout);
    }
    return 0;
}
