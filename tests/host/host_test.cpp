#include "app_delegate.h"
#include "main_window.h"
#include "platform/store_client.h"
#include "platform/window_close_guard.h"
#include "plugins/preferences_plugin.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::host;

TEST(MainWindow, StartsTheApplicationLibraryInsideTheWindow)
{
    AppDelegate delegate;
    MainWindow window;
    const QRect before = window.geometry();
    ASSERT_TRUE(window.setUp(QCoreApplication::applicationDirPath())) << window.errorString().toStdString();

    // The application's entry ran: its root view sits in the window.
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("Vemora")), nullptr);
    EXPECT_EQ(window.geometry(), before);
    // Only the size is the program's: a place it sets would be taken by the
    // window manager as the user's own, title bar or not.
    EXPECT_FALSE(window.testAttribute(Qt::WA_Moved));
    EXPECT_EQ(window.minimumSize(), QSize(375, 667));
    EXPECT_EQ(window.maximumSize(), QSize(1000, 10000));

    window.resize(100, 100);
    EXPECT_EQ(window.size(), QSize(375, 667));
    window.resize(5000, 20000);
    EXPECT_EQ(window.size(), QSize(1000, 10000));

    // Plugins are registered in the fixed order.
    const QStringList order{plugin_keys::audioPlayer,   plugin_keys::hostInfo, plugin_keys::fileSelector,
                            plugin_keys::bleCentral,    plugin_keys::inAppPurchase, plugin_keys::packageInfo,
                            plugin_keys::share,         plugin_keys::sharedPreferences, plugin_keys::sqlite,
                            plugin_keys::urlLauncher,   plugin_keys::webView};
    int last = -1;
    for (const QString& key : window.registry().keys()) {
        const int at = order.indexOf(key);
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }
    EXPECT_TRUE(window.registry().keys().contains(plugin_keys::sharedPreferences));
    EXPECT_NE(window.registry().get<StoreClient>(plugin_keys::inAppPurchase), nullptr);

    // Closing the only window ends the event loop with status 0.
    window.show();
    QTimer::singleShot(50, &window, [&] { window.close(); });
    EXPECT_EQ(QApplication::exec(), 0);
}

// The application may keep the window open (to ask about unsaved work) and
// close it itself afterwards; without its guard the window closes at once.
TEST(MainWindow, ClosingAsksTheApplicationsGuardFirst)
{
    class Guard : public WindowCloseGuard {
    public:
        bool mayCloseWindow() override
        {
            ++asked;
            return answer;
        }
        bool answer = false;
        int asked = 0;
    };
    MainWindow window;
    window.show();
    auto* guard = new Guard;
    window.registry().registerPlugin(WindowCloseGuard::key, guard);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(guard->asked, 1);
    guard->answer = true;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());

    // Once the guard has gone (with what it guarded), nothing is asked.
    window.show();
    guard->answer = false;
    delete guard;
    EXPECT_TRUE(window.close());
}

TEST(MainWindow, MissingApplicationLibraryIsAClearError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("Vemora"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/Vemora"), program));
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("libApp.so"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("missing"))) << err.toStdString();
}

TEST(PreferencesPlugin, KeepsEntriesAcrossInstances)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.ini"));
    {
        PreferencesPlugin prefs(file);
        EXPECT_TRUE(prefs.setBool(QStringLiteral("USER_TERM_AGREED"), true));
        EXPECT_TRUE(prefs.setString(QStringLiteral("a/b"), QStringLiteral("slash")));
        EXPECT_TRUE(prefs.setInt(QStringLiteral("LAST_UPDATE_SHOW_TIME"), 20500));
    }
    PreferencesPlugin prefs(file);
    EXPECT_EQ(prefs.getBool(QStringLiteral("USER_TERM_AGREED")), true);
    EXPECT_EQ(prefs.getString(QStringLiteral("a/b")), QStringLiteral("slash"));
    EXPECT_EQ(prefs.getInt(QStringLiteral("LAST_UPDATE_SHOW_TIME")), 20500);
    EXPECT_TRUE(prefs.keys().contains(QStringLiteral("a/b")));
    prefs.remove(QStringLiteral("a/b"));
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("a/b")));
}
