/*
 * Sets up and takes down the application around the device pages. The constructor shortens the
 * link's durations, puts the development API on the fake backend, attaches the window and waits
 * for the auth notifier to start. Tests then add boxes, sign in and press buttons through the
 * helpers, which run the event loop where a result comes later. The destructor goes the other way:
 * pages first, then the link, then a wait for the radio to fall quiet.
 */
#include "device_fixture.h"

#include "dev_api.h"
#include "widget_lookup.h"

#include "features/device/providers/device_binding_provider.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/theme_installer.h"

#include <QFile>
#include <QPointer>

namespace vemora::test {

using namespace std::chrono_literals;

// The factory reads linkOptions and timing only when the connection is created, so the values set
// below, and changes a test makes before that, still take effect.
DeviceFrame::DeviceFrame()
    : frame(ctx, [this](Container& c) {
          c.overrideWith(deviceConnectionProvider, [this](Container&) {
              return std::make_shared<DeviceConnection>(&radio, linkOptions, timing);
          });
      })
{
    // The pauses are short; the time limits, which a loaded machine must not
    // run into while the box answers, are a few seconds.
    linkOptions.timing = rcsp::JieliRcspService::Timing{4000ms, 100ms, 5000ms, 4000ms, 20ms, 20ms, 3000ms};
    linkOptions.queueTiming = rcsp::CommandQueueTiming{1500ms, 2, 1, 5ms};
    linkOptions.centralTiming = rcsp::BleCentralImpl::Timing{1000ms, 1000ms, 3000ms, 20ms};
    linkOptions.auth.keys = simLinkKeys();
    linkOptions.auth.stepTimeout = 1500ms;
    linkOptions.checkKey = simCheckKey();
    timing = DevicePageTiming{2000ms, 10000ms, 60ms, 40ms, 20ms, 20ms};

    installTheme(AppTheme::lightTheme());
    devbackend::DevApiOptions options;
    options.useEspeak = false;
    options.eventIntervalMs = 5;
    api = std::make_unique<devbackend::DevApi>(ctx.backend, options);
    frame.attach();
    frame.router().go(QStringLiteral("/home"));
    auth = ctx.container.read(authProvider);
    // Sign-in must not overlap with the notifier's own start, so that start is run to its end
    // here.
    runTask(auth->initialized());
}

// The order matters: pages use the link and the link uses the radio and boxes, so each is let go
// before what it stands on is destroyed.
DeviceFrame::~DeviceFrame()
{
    frame.router().go(QStringLiteral("/home"));
    QCoreApplication::processEvents();
    // Reading the provider would create a connection just to dispose of it, so a test that never
    // used one skips this.
    if (ctx.container.exists(deviceConnectionProvider))
        runTask(ctx.container.read(deviceConnectionProvider)->shared()->dispose());
    // Links released by closed pages finish on the event loop: wait until the
    // radio holds none, then let what those releases posted run.
    QTest::qWaitFor(
        [this] {
            for (const auto& box : boxes)
                if (box->isConnected())
                    return false;
            return !radio.isScanning();
        },
        5000);
    waitForPostedEvents(2);
}

// The frame owns the box. The returned pointer stays valid when further boxes are added, because
// the vector moves only the owning pointers.
SimVoiceBox* DeviceFrame::addBox(const QString& id, const QByteArray& macHex, const QByteArray& uuidHex,
                                 const QString& name)
{
    SimVoiceBox::Config config = SimVoiceBox::defaultConfig();
    config.id = id;
    config.name = name;
    config.mac = QByteArray::fromHex(macHex);
    config.uuid = QByteArray::fromHex(uuidHex);
    boxes.push_back(std::make_unique<SimVoiceBox>(config));
    SimVoiceBox* box = boxes.back().get();
    box->setIdleInterval(200ms);
    radio.addPeripheral(box);
    return box;
}

void DeviceFrame::signIn(const QString& phone)
{
    runTask(auth->loginWithPhoneCode(phone, QStringLiteral("123456")));
}

void DeviceFrame::signOut() { runTask(auth->localLogout()); }

bool DeviceFrame::popPage(int ms)
{
    // The guarded pointer turns null when the page is deleted, which is later than the pop itself.
    QPointer<QWidget> page = frame.router().topPage();
    frame.router().pop();
    return QTest::qWaitFor([&] { return !page && !radio.isScanning(); }, ms) && waitForPostedEvents();
}

rcsp::JieliRcspService* DeviceFrame::shared() { return ctx.container.read(deviceConnectionProvider)->shared(); }

QAbstractButton* DeviceFrame::button(QWidget* root, const QString& name)
{
    if (!root)
        return nullptr;
    // Visibility is judged relative to `root`, so a button counts even if `root` itself is not on
    // screen. Buttons marked as leaving are passed over.
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if ((b->text() == name || b->objectName() == name) && b->isVisibleTo(root) && !b->property("leaving").toBool())
            return b;
    }
    return nullptr;
}

bool DeviceFrame::click(QWidget* root, const QString& name)
{
    QAbstractButton* b = button(root, name);
    if (!b)
        return false;
    // True means a button was found and sent a click, not that it reacted.
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

QStringList DeviceFrame::labels(QWidget* root) { return test::visibleLabels(root); }

QString writeFile(const QTemporaryDir& dir, const QString& name, qsizetype size)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The pattern runs 7, 38, 69 and so on and repeats after 256 bytes, so a file of a given size
    // has the same content on each run.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xFF);
    f.write(bytes);
    return path;
}

} // namespace vemora::test
