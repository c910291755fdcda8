/*
 * Checks the theme mode notifier, the colour tables and the localised texts by value, without
 * opening a window. The notifier tests put an in-memory store into a container before the notifier
 * is first read, then compare its state with what the store holds. The colour and text tests call
 * the classes directly.
 */
#include "generated/l10n.h"
#include "shared/providers/global_providers.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/theme_mode_notifier.h"

#include <gtest/gtest.h>

using namespace vemora;

namespace {
// Must be applied before themeModeProvider is read, since the notifier takes its initial state
// from this store. The same container is returned so that the read can be chained.
Container& withPreferences(Container& c, std::shared_ptr<InMemoryPreferences> prefs)
{
    c.overrideWithValue<SharedPreferences>(sharedPreferencesProvider, prefs);
    return c;
}
} // namespace

TEST(ThemeMode, InitialStateFromThePreference)
{
    struct Case {
        std::optional<QString> stored;
        ThemeMode expected;
    };
    // A missing value and "auto", which is not among the names the notifier writes in the next
    // test, both come out as the system mode.
    for (const Case& c : {Case{std::nullopt, ThemeMode::system}, Case{QStringLiteral("auto"), ThemeMode::system},
                          Case{QStringLiteral("light"), ThemeMode::light}, Case{QStringLiteral("dark"), ThemeMode::dark},
                          Case{QStringLiteral("system"), ThemeMode::system}}) {
        auto prefs = std::make_shared<InMemoryPreferences>();
        if (c.stored)
            prefs->setString(QStringLiteral("theme_mode"), *c.stored);
        // A new container for each case, so no notifier carries its state over from the case
        // before.
        Container container;
        EXPECT_EQ(withPreferences(container, prefs).read(themeModeProvider)->state(), c.expected)
            << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(ThemeMode, CycleAndSetAreStored)
{
    auto prefs = std::make_shared<InMemoryPreferences>();
    Container container;
    auto notifier = withPreferences(container, prefs).read(themeModeProvider);
    // The empty store starts in the system mode, so the steps go system, light, dark and back to
    // system, each one written to the store.
    notifier->cycleTheme();
    EXPECT_EQ(notifier->state(), ThemeMode::light);
    EXPECT_EQ(prefs->getString(QStringLiteral("theme_mode")), QStringLiteral("light"));
    notifier->cycleTheme();
    EXPECT_EQ(prefs->getString(QStringLiteral("theme_mode")), QStringLiteral("dark"));
    notifier->cycleTheme();
    EXPECT_EQ(notifier->state(), ThemeMode::system);
    EXPECT_EQ(prefs->getString(QStringLiteral("theme_mode")), QStringLiteral("system"));
    // The store already holds "system" from the cycle. Going through dark first makes the last
    // check depend on a new write.
    notifier->setThemeMode(ThemeMode::dark);
    notifier->setThemeMode(ThemeMode::system);
    EXPECT_EQ(prefs->getString(QStringLiteral("theme_mode")), QStringLiteral("system"));
}

TEST(AppTheme, ColoursOfBothThemes)
{
    const auto light = AppTheme::lightTheme().colors;
    const auto dark = AppTheme::darkTheme().colors;
    EXPECT_EQ(light.primary, QColor::fromRgba(0xFFD81E07));
    EXPECT_EQ(dark.primary, light.primary);
    EXPECT_EQ(light.error, QColor::fromRgba(0xFFB20000));
    EXPECT_EQ(dark.error, QColor::fromRgba(0xFFFF6B6B));
    // The top byte is alpha, so 0x80 is about half transparent. fromRgba() keeps it, so the
    // comparison covers the opacity too.
    EXPECT_EQ(light.surfaceContainerHighest, QColor::fromRgba(0x80858585));
    EXPECT_EQ(dark.onSurfaceVariant, QColor::fromRgba(0xFF999999));
    EXPECT_EQ(BrandColors::fromColorScheme(dark), BrandColors{});
    const BrandColors a;
    BrandColors b;
    b.link = QColor(0, 0, 0);
    // The ends of the range are exact: 0 gives the colours of a, 1 gives those of b.
    EXPECT_EQ(a.lerp(b, 0.0), a);
    EXPECT_EQ(a.lerp(b, 1.0).link, QColor(0, 0, 0));
}

TEST(Localisations, RefreshTextsAndLanguageTags)
{
    const auto zh = MyRefreshLocalizations::forLocale(QLocale(QLocale::Chinese, QLocale::China));
    const auto en = MyRefreshLocalizations::forLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto other = MyRefreshLocalizations::forLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(zh.noMoreText, QStringLiteral("没有更多数据了..."));
    EXPECT_TRUE(zh.noMoreText.endsWith(QStringLiteral("...")));
    EXPECT_EQ(en.noMoreText, QStringLiteral("No more data"));
    // A language without texts of its own, here German, gets English wording.
    EXPECT_EQ(other.idleRefreshText, QStringLiteral("Pull down Refresh"));
    EXPECT_EQ(S::getLang(QLocale(QLocale::Chinese, QLocale::China)), QStringLiteral("zh_CN"));
    EXPECT_TRUE(S::isSupported(QLocale(QLocale::English, QLocale::UnitedStates)));
    // The territory counts as well as the language: English is supported for the United States but
    // not for the United Kingdom.
    EXPECT_FALSE(S::isSupported(QLocale(QLocale::English, QLocale::UnitedKingdom)));
    EXPECT_EQ(S::load(QLocale(QLocale::Chinese, QLocale::China)).search(), QStringLiteral("搜索"));
    // Loading an unsupported locale still gives usable texts, in English.
    EXPECT_EQ(S::load(QLocale(QLocale::French, QLocale::France)).search(), QStringLiteral("search"));
    ChineseCupertinoLocalizations labels;
    // The mnemonic mark is dropped for the lookup, while the tab and the shortcut after it are
    // carried over unchanged.
    EXPECT_EQ(labels.translate("QLineEdit", "&Copy\tCtrl+C"), QStringLiteral("复制\tCtrl+C"));
    EXPECT_EQ(labels.translate("QLineEdit", "Select All"), QStringLiteral("全选"));
    // A text without an entry gives an empty string, not the source text.
    EXPECT_EQ(labels.translate("QLineEdit", "&Undo"), QString());
}
