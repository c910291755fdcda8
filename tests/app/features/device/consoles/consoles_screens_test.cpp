#include "rcsp_console_fixture.h"

#include "contrast.h"

#include "features/device/pages/jieli_native_console_page.h"
#include "features/device/widgets/console_log_panel.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/theme_installer.h"

#include <QDir>
#include <QHash>

#include <algorithm>

using namespace vemora;
using namespace vemora::test;

namespace {

// Saves the picture when VEMORA_SCREENSHOT_DIR names a folder (for looking at
// the screens by eye), and checks that its texts and controls stand out.
void keep(QWidget* shown, const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    test::expectReadable(shown, image, name);
}

void keep(QWidget* shown, const QString& name)
{
    QCoreApplication::processEvents();
    keep(shown, shown->grab().toImage(), name);
}

class Screens : public RcspConsoleTest {
protected:
    void TearDown() override
    {
        RcspConsoleTest::TearDown();
        installTheme(AppTheme::lightTheme());
    }
};

} // namespace

TEST_F(Screens, DeviceConsolesInBothThemes)
{
    open();
    connectByClicks();
    if (HasFatalFailure())
        return;
    click(QStringLiteral("batchModeSwitch"));
    auto* native = new JieliNativeConsolePage(f.container(), nullptr);
    native->resize(480, 900);
    native->show();
    LogHistory nativeLog(&native->consoleLog());
    clickOn(native, QStringLiteral("scanButton"));
    ASSERT_TRUE(waitLine(nativeLog.all, QStringLiteral("未获得权限，无法扫描")));
    runTask(native->state().listFiles(true));
    runTask(native->state().stopScan());

    for (const bool dark : {false, true}) {
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        page->refreshNow();
        native->refreshNow();
        ASSERT_TRUE(waitForPostedEvents(2)); // the new style's sizes settle into the layouts
        // Layouts redone for the new sizes may ask for more rounds: run them all.
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        const QImage rcsp = page->grab().toImage();
        keep(page, rcsp, QStringLiteral("rcsp_console_") + mode);
        keep(native, QStringLiteral("native_console_") + mode);
        // The log panel stays dark in both themes (its commonest colour: a
        // fixed pixel may fall on a line of the log).
        const QImage logShot = page->logPanel()->grab().toImage();
        QHash<QRgb, int> counts;
        for (int y = 0; y < logShot.height(); ++y)
            for (int x = 0; x < logShot.width(); ++x)
                ++counts[logShot.pixel(x, y)];
        const QColor panel = QColor::fromRgb(std::max_element(counts.cbegin(), counts.cend()).key());
        EXPECT_LT(panel.lightness(), 80) << mode.toStdString();
        EXPECT_NE(find(page, QStringLiteral("storageCard")), nullptr);
        EXPECT_NE(find(page, QStringLiteral("batchSummary")), nullptr);
    }
    delete native;
}
