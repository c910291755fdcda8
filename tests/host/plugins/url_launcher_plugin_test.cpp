#include "qcoro_test_helpers.h"

#include "plugins/url_launcher_plugin.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace std::chrono_literals;

namespace {

// A stand-in for the desktop's opener: a script that writes down its
// arguments and then does `rest`.
QString writeOpener(const QTemporaryDir& dir, const QString& name, const QString& rest)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '%1'\n%2\n")
                   .arg(dir.filePath(QStringLiteral("arguments")), rest)
                   .toUtf8());
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The opener starts at once whether or not anything can open the address;
// only how it ends tells. The address reaches it as its one argument, never
// through a shell.
TEST(UrlLauncherPlugin, AnswersWithHowTheOpenerEnded)
{
    QTemporaryDir dir;
    const QString done = dir.filePath(QStringLiteral("browser-closed"));
    struct Case {
        const char* name;
        QString rest;
        std::chrono::milliseconds settle;
        bool opened;
    };
    const std::vector<Case> cases{
        {"opened", QStringLiteral("exit 0"), 30s, true},
        {"nothing to open it with", QStringLiteral("exit 3"), 30s, false},
        {"the handler failed", QStringLiteral("exit 4"), 30s, false},
        {"killed", QStringLiteral("kill -9 $$"), 30s, false},
        // A browser started in the foreground: the opener waits for it.
        {"still running", QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done; : > '%1.ended'").arg(done), 200ms, true},
    };
    const QUrl url(QStringLiteral("https://kf.example.com/chat?id=1&name=a b;touch '%1'").arg(dir.filePath("x")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.filePath(QStringLiteral("arguments")));
        host::UrlLauncherPlugin launcher(writeOpener(dir, QString::fromLatin1(c.name), c.rest), c.settle);
        EXPECT_EQ(test::runTask(launcher.openUrl(url), 60000), c.opened);
        EXPECT_EQ(readAll(dir.filePath(QStringLiteral("arguments"))),
                  QStringLiteral("1\n") + url.toString(QUrl::FullyEncoded) + QLatin1Char('\n'));
    }
    QFile(done).open(QIODevice::WriteOnly);
    // The browser that stayed goes before its folder does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(done + QStringLiteral(".ended")); }, 10000));
    EXPECT_FALSE(QFile::exists(dir.filePath("x")));

    // No such program, or no address: nothing opened.
    host::UrlLauncherPlugin missing(dir.filePath(QStringLiteral("no-such-opener")));
    EXPECT_FALSE(test::runTask(missing.openUrl(url)));
    QFile::remove(dir.filePath(QStringLiteral("arguments")));
    host::UrlLauncherPlugin opener(writeOpener(dir, QStringLiteral("opens"), QStringLiteral("exit 0")));
    EXPECT_FALSE(test::runTask(opener.openUrl(QUrl(QStringLiteral("kf.example.com/chat")))));
    EXPECT_FALSE(test::runTask(opener.openUrl(QUrl())));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("arguments"))));

    // By default the desktop's xdg-open, found on the PATH.
    writeOpener(dir, QStringLiteral("xdg-open"), QStringLiteral("exit 3"));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8());
    host::UrlLauncherPlugin desktop;
    const bool opened = test::runTask(desktop.openUrl(url), 60000);
    qputenv("PATH", path);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("arguments"))).startsWith(QStringLiteral("1\n")));
}
