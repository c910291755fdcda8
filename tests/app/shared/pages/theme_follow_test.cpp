// Pages and dialogs that are open when the theme changes take the new colours.

#include "features/auth/models/captcha_page_args.h"
#include "features/auth/pages/captcha_page.h"
#include "features/auth/pages/login_page.h"
#include "features/auth/providers/auth_provider.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/error_page.h"
#include "shared/core/storage_manager.h"
#include "placeholder_page.h"
#include "root_view_fixture.h"
#include "shared/providers/global_providers.h"
#include "shared/services/app_preferences.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/theme_mode_notifier.h"
#include "shared/widgets/auth_required_widget.h"
#include "shared/widgets/download_hint_dialog.h"
#include "shared/widgets/loading_dialog.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/vemora_root_view.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace vemora;

namespace {

// Where in a widget a colour is looked for.
enum class Spot {
    fill,       // the middle of its top edge, three pixels down: a background
    bottomEdge, // its last row of pixels: a bottom border
    ink,        // the pixel most unlike the background at its top-left corner: text or a glyph
};

// The colour is a function of the theme, not a fixed value, so the same probe serves the dark and
// the light passes. The object name is looked up in the opened widget or matched against that
// widget itself.
struct Probe {
    const char* object;
    Spot spot;
    std::function<QColor(const ThemeData&)> colour;
};

QColor over(QColor ink, double alpha, const QColor& background)
{
    return QColor::fromRgbF(ink.redF() * alpha + background.redF() * (1 - alpha),
                            ink.greenF() * alpha + background.greenF() * (1 - alpha),
                            ink.blueF() * alpha + background.blueF() * (1 - alpha));
}

// The largest difference in a single channel, not a sum: (10, 20, 30) and (12, 20, 25) are 5
// apart. Alpha is left out.
int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The image must be a grab of root, and w must be root or one of its descendants, because w's
// position is mapped into root's coordinates. Those coordinates index the image directly, which
// takes one image pixel per widget pixel.
QColor colourAt(const QImage& image, const QWidget* root, const QWidget* w, Spot spot)
{
    const QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
    switch (spot) {
    case Spot::fill:
        return image.pixelColor(r.center().x(), r.top() + 3);
    case Spot::bottomEdge:
        // QRect::bottom() is top + height - 1, so this row still belongs to the widget.
        return image.pixelColor(r.center().x(), r.bottom());
    case Spot::ink:
        break;
    }
    const QColor background = image.pixelColor(r.topLeft());
    // Starting from the background means that a widget with nothing drawn in it returns its
    // background, which then fails against the ink colour. Smoothed glyph edges lie between the
    // two colours, so the farthest pixel comes from the solid part of a stroke.
    QColor farthest = background;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (distance(c, background) > distance(farthest, background))
                farthest = c;
        }
    return farthest;
}

// The running application's root view in dark mode, with pages opened on
// their own beside it.
struct ThemeFixture : test::RootViewFixture {
    // Owns the opened pages. The raw pointers handed out by window() are valid until the fixture
    // goes.
    std::vector<std::unique_ptr<QWidget>> windows;

    ThemeFixture() : RootViewFixture(QStringLiteral("dark"), true) {}
    // The pages go before the root view does.
    ~ThemeFixture() { windows.clear(); }
    // Takes ownership of the page and shows it at a fixed size, so that it has been given a
    // geometry before it is grabbed.
    QWidget* window(QWidget* page)
    {
        page->resize(390, 760);
        page->show();
        windows.emplace_back(page);
        return page;
    }
};

struct Case {
    const char* name;
    // Returns the widget that is grabbed and searched for the probes' objects. For a dialog this
    // is the anchor beneath it, not the dialog.
    std::function<QWidget*(ThemeFixture&)> open;
    std::vector<Probe> probes;
};

// These take the theme at the time of the check, so one table of cases fits both themes.
const auto subdued = [](const ThemeData& t) { return t.colors.onSurfaceVariant; };
const auto background = [](const ThemeData& t) { return t.colors.background; };

std::vector<Case> cases()
{
    return {
        {"sign-in page",
         [](ThemeFixture& f) { return f.window(new LoginPage(f.router(), std::nullopt)); },
         {{"LoginPage", Spot::bottomEdge, background},
          {"hint", Spot::ink, subdued},
          {"phoneNumberField", Spot::bottomEdge, [](const ThemeData& t) { return t.colors.inputBorder; }}}},
        {"code page",
         [](ThemeFixture& f) {
             CaptchaPageArgs args;
             args.phone = QStringLiteral("13800138000");
             args.resendAfter = 60;
             return f.window(new CaptchaPage(f.router(), args));
         },
         {{"sentTo", Spot::ink, subdued}, {"resendLabel", Spot::ink, subdued}}},
        {"placeholder page",
         [](ThemeFixture& f) {
             return f.window(new PlaceholderPage(QStringLiteral("SomePage"), {{QStringLiteral("id"), 7}}, &f.router(), true));
         },
         {{"placeholderArgs", Spot::ink, subdued}}},
        {"sign-in prompt",
         [](ThemeFixture& f) {
             return f.window(new AuthRequiredWidget(f.router(), QStringLiteral("登录后可查看")));
         },
         {{"authIcon", Spot::ink, subdued}}},
        {"paginator's last line",
         [](ThemeFixture& f) {
             QWidget* w = f.window(new DefaultNoMoreIndicator(QStringLiteral("没有更多了")));
             // The indicator's label is given a name here because probes find their widgets by
             // object name.
             w->findChild<QLabel*>()->setObjectName(QStringLiteral("noMore"));
             return w;
         },
         {{"noMore", Spot::ink, subdued}}},
        {"loading dialog",
         [](ThemeFixture& f) {
             QWidget* anchor = f.window(new QWidget);
             // The dialog is found among the anchor's descendants and is painted with it, so
             // grabbing the anchor captures the card as well.
             LoadingDialog::show(anchor);
             return anchor;
         },
         {{"LoadingCard", Spot::fill, [](const ThemeData& t) { return t.colors.surface; }}}},
        {"download hint dialog",
         [](ThemeFixture& f) {
             QWidget* anchor = f.window(new QWidget);
             // The anchor itself is probed, so it needs a name; expectColours() compares the
             // opened widget's own name when no descendant matches.
             anchor->setObjectName(QStringLiteral("underTheDialog"));
             // The answer is not awaited, since the dialog has to stay open through all three
             // colour checks.
             auto answer = DownloadHintDialog::show(anchor, f.container.read(appPreferencesProvider));
             Q_UNUSED(answer);
             return anchor;
         },
         {{"DialogCard", Spot::fill, [](const ThemeData& t) { return t.colors.dialogBackground; }},
          {"closeButton", Spot::ink, subdued},
          // The blurred picture of the page beneath, under the scrim, is the page's
          // new look, dimmed in both themes.
          {"underTheDialog", Spot::fill, [](const ThemeData& t) {
               // Only the scrim's opacity is taken from the theme; the dimming itself is done with
               // black. The top edge is read here, away from the card.
               return over(Qt::black, t.colors.scrim.alphaF(), t.colors.background);
           }}}},
    };
}

// Checks every probe of every case against one theme. The two lists run in parallel: opened[i]
// must be the widget that all[i] opened. It returns void because the fatal assertion inside needs
// that, and a missing object ends this pass only, not the calling test.
void expectColours(const std::vector<Case>& all, const std::vector<QWidget*>& opened, const ThemeData& theme,
                   const char* when)
{
    // Lets events queued by the theme change run before the pictures are taken.
    QCoreApplication::processEvents();
    for (size_t i = 0; i < all.size(); ++i) {
        const QImage image = opened[i]->grab().toImage();
        for (const Probe& probe : all[i].probes) {
            auto* w = opened[i]->findChild<QWidget*>(QString::fromLatin1(probe.object));
            // findChild() searches descendants only, so a probe for the opened widget itself, such
            // as LoginPage, is matched here.
            if (!w && opened[i]->objectName() == QLatin1String(probe.object))
                w = opened[i];
            ASSERT_NE(w, nullptr) << all[i].name << ": " << probe.object;
            const QColor seen = colourAt(image, opened[i], w, probe.spot);
            const QColor wanted = probe.colour(theme);
            // Backgrounds and borders may be off by one from rounding. Ink gets 24 steps of 255,
            // because thin smoothed strokes may have no pixel of the full colour.
            EXPECT_LE(distance(seen, wanted), probe.spot == Spot::ink ? 24 : 1)
                << when << ", " << all[i].name << ": " << probe.object << " is " << seen.name().toStdString()
                << ", not " << wanted.name().toStdString();
        }
    }
}

} // namespace

TEST(ThemeChange, OpenPagesAndDialogsTakeTheNewColours)
{
    ThemeFixture f;
    if (Vemora::platformIsDark())
        GTEST_SKIP() << "the platform's own theme is dark: following it changes nothing";
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/home"); }, 5000));
    // The forced dark mode must be in effect, or the first pass would compare against the wrong
    // theme.
    ASSERT_TRUE(AppTheme::current().dark);

    const std::vector<Case> all = cases();
    // Filled in the order of the cases, as expectColours() expects. The fixture owns the widgets.
    std::vector<QWidget*> opened;
    for (const Case& c : all)
        opened.push_back(c.open(f));
    // The sign-in prompt shows its loading ring while the stored sign-in is
    // not known: its colours are looked at once the keyring's answer, which
    // may come late, has been read.
    const auto auth = f.container.read(authProvider);
    for (QWidget* page : opened) {
        if (auto* prompt = qobject_cast<AuthRequiredWidget*>(page)) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return auth->isInitialized() && !prompt->isWaiting(); }, 30000));
        }
    }
    // The pass before the change shows that the probes find the right pixels, so a failure in the
    // next one points to a page that kept its old colours.
    expectColours(all, opened, AppTheme::darkTheme(), "dark");

    // The sign-out sets the mode back to the system's, which is light here.
    f.container.read(themeModeProvider)->setThemeMode(ThemeMode::system);
    ASSERT_FALSE(AppTheme::current().dark);
    expectColours(all, opened, AppTheme::lightTheme(), "after the change to light");

    f.container.read(themeModeProvider)->setThemeMode(ThemeMode::dark);
    // The way back is checked on the same widgets, which catches one that follows only the first
    // change.
    expectColours(all, opened, AppTheme::darkTheme(), "back in dark");
}
