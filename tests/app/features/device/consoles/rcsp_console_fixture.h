#pragma once

#include "console_fixture.h"

#include "features/device/pages/jieli_rcsp_console_page.h"
#include "features/device/providers/rcsp_batch_test.h"
#include "features/device/providers/rcsp_storage_ops.h"
#include "fake_platform/fake_file_selector.h"
#include "frame_fixture.h"
#include "shared/services/file_selector_provider.h"
#include "shared/widgets/overlay_dialog.h"
#include "sim_voice_box/sim_voice_box.h"

#include "qcoro_test_helpers.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

namespace vemora::test {

using namespace std::chrono_literals;

// The RCSP console over its own real link, the fake radio and the simulated
// box, with the link's pauses shortened.
class RcspConsoleTest : public ::testing::Test {
protected:
    FrameFixture f;
    FakeBleRadio radio;
    SimVoiceBox box{SimVoiceBox::defaultConfig()};
    std::shared_ptr<FakeFileSelector> selector = std::make_shared<FakeFileSelector>();
    QPointer<JieliRcspConsolePage> page;
    std::weak_ptr<rcsp::JieliRcspService> link;
    QTemporaryDir dir;
    std::unique_ptr<LogHistory> history;

    static rcsp::JieliRcspService::Options fastOptions()
    {
        rcsp::JieliRcspService::Options o;
        // The pauses are short; the time limits, which a loaded machine must
        // not run into while the box answers, are a few seconds.
        o.timing = rcsp::JieliRcspService::Timing{4000ms, 50ms, 5000ms, 4000ms, 20ms, 20ms, 3000ms};
        o.queueTiming = rcsp::CommandQueueTiming{1500ms, 3, 1, 5ms};
        o.centralTiming = rcsp::BleCentralImpl::Timing{1000ms, 1000ms, 3000ms, 20ms};
        o.auth.keys = simLinkKeys();
        o.auth.stepTimeout = 1500ms;
        o.checkKey = simCheckKey();
        return o;
    }

    void SetUp() override
    {
        radio.addPeripheral(&box);
        box.setIdleInterval(100ms);
        f.container().overrideWithValue<FileSelector>(fileSelectorProvider, selector);
    }

    void TearDown() override
    {
        delete page.data();
        // The closing page disposes the link; wait until it has let go of it.
        (void)QTest::qWaitFor([&] { return link.expired(); }, 5000);
    }

    JieliRcspConsolePage* open()
    {
        auto made = std::make_shared<rcsp::JieliRcspService>(&radio, fastOptions());
        link = made;
        page = new JieliRcspConsolePage(f.container(), nullptr, made);
        page->resize(480, 1400);
        history = std::make_unique<LogHistory>(&page->consoleLog());
        page->show();
        return page;
    }

    const QStringList& log() const { return history->all; }
    RcspConsoleState& state() { return page->state(); }

    void click(const QString& name)
    {
        page->refreshNow();
        clickOn(page, name);
    }

    // Scans with the button, connects the box with its row's button and waits
    // until the information fetch after the connection has finished.
    void connectByClicks()
    {
        click(QStringLiteral("scanButton"));
        ASSERT_TRUE(waitContaining(log(), QStringLiteral("发现设备: Lumbix Sim Box")));
        click(QStringLiteral("connectButton_") + box.peripheralId());
        ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 设备连接成功")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return countContaining(log(), QStringLiteral("个文件/文件夹 (isEnd=")) > 0; }, 8000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state().isLoadingCapacity; }, 5000));
        page->refreshNow();
    }

    QString writeFile(const QString& name, int size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'x'));
        return path;
    }

    OverlayDialog* dialog() { return OverlayDialog::topmost(nullptr); }
};

} // namespace vemora::test
