#pragma once

#include "fake_backend/backend_test_context.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"
#include "sim_voice_box/sim_voice_box.h"

#include "features/auth/providers/auth_provider.h"
#include "features/device/services/device_connection.h"
#include "shared/core/router/app_router.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

namespace vemora::devbackend {
class DevApi;
}

namespace vemora::test {

// The application's router in a window (the shared FrameFixture) over the
// development API on a fake backend, with the device pages' link on the fake
// radio and simulated boxes behind it; every duration shortened.
class DeviceFrame {
public:
    DeviceFrame();
    ~DeviceFrame();

    // A box on the radio: `mac` empty for a box that advertises none, `uuid`
    // empty for one that reports none.
    SimVoiceBox* addBox(const QString& id, const QByteArray& macHex, const QByteArray& uuidHex,
                        const QString& name = QStringLiteral("Lumbix Sim Box"));
    void signIn(const QString& phone = QStringLiteral("13800138000"));
    void signOut();
    // Pops the top page and waits until it is gone and holds no scan of the
    // radio (a closed page lets go of them on the event loop).
    bool popPage(int ms = 5000);

    rcsp::JieliRcspService* shared();
    AppRouter& router() { return frame.router(); }
    Container& container() { return ctx.container; }
    QWidget* window() { return &frame.window(); }
    // The toasts the window showed, oldest first.
    QStringList& toasts() { return frame.toasts(); }

    template<typename T>
    T* top()
    {
        return frame.top<T>();
    }
    template<typename T>
    T* waitTop(int ms = 5000)
    {
        return QTest::qWaitFor([&] { return top<T>() != nullptr; }, ms) ? top<T>() : nullptr;
    }
    bool toasted(const QString& message, int ms = 8000)
    {
        return QTest::qWaitFor([&] { return toasts().contains(message); }, ms);
    }
    // The first visible button under `root` whose text or object name is `name`.
    static QAbstractButton* button(QWidget* root, const QString& name);
    static bool click(QWidget* root, const QString& name);
    static QStringList labels(QWidget* root);

    rcsp::JieliRcspService::Options linkOptions;
    DevicePageTiming timing;
    FakeBleRadio radio;
    std::vector<std::unique_ptr<SimVoiceBox>> boxes;
    // A folder for the files a test offers the pages.
    QTemporaryDir temp;
    BackendTestContext ctx;
    std::unique_ptr<devbackend::DevApi> api;
    FrameFixture frame;
    std::shared_ptr<AuthNotifier> auth;
};

// A file of `size` bytes in `dir`.
QString writeFile(const QTemporaryDir& dir, const QString& name, qsizetype size);

} // namespace vemora::test
