// The end of the application ends the pictures still on their way, with the
// rest of the app's requests. A process of its own: the application quits.
#include "fake_backend/fake_backend.h"
#include "shared/services/picture_loader.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

TEST(PictureExit, APictureUnderWayEndsWhenTheApplicationQuits)
{
    // A picture that trickles in, within every limit, for as long as it is read.
    QPointer<QTcpSocket> peer;
    RawServer server([&](QTcpSocket* socket, const QByteArray&) {
        peer = socket;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n");
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(20);
    });
    QTemporaryDir cache;
    PictureLoader loader(PictureLimits{}, cache.path());
    QObject view;
    bool told = false;
    loader.load(
        QUrl(server.baseUrl() + "/slow.png"), &view, [] { return QSize(10, 10); }, Qt::KeepAspectRatioByExpanding,
        [&](const Picture&) { told = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer != nullptr; }, 5000));

    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !peer || peer->state() != QAbstractSocket::ConnectedState; }, 5000));
    EXPECT_FALSE(told);
}
