/*
 * Fills the router's route table, creates the process's router and decides which locations outside
 * content may open. A route pairs a name and a path pattern with a lambda that unpacks the untyped
 * extra, the query or the path parameters into constructor arguments for its page; a lambda whose
 * required input is missing returns null instead of a page. routerProvider creates the router, has
 * buildRouteTable fill it and then attaches the observers. isJumpableLocation asks the router for
 * the name of the matching route and looks it up in a fixed list, so a renamed route must be
 * renamed there too.
 */
#include "shared/core/router/app_routes.h"

#include "config/app_config.h"
#include "features/auth/pages/bind_phone_page.h"
#include "features/auth/pages/captcha_page.h"
#include "features/auth/pages/login_page.h"
#include "features/speaker/pages/choose_speaker_page.h"
#include "features/device/pages/device_list_page.h"
#include "features/device/pages/device_manage_page.h"
#include "features/device/pages/device_send_page.h"
#include "features/device/pages/scan_bind_page.h"
#include "features/device/pages/select_works_page.h"
#include "features/device/services/device_connection.h"
#include "features/device/pages/jieli_native_console_page.h"
#include "features/device/pages/jieli_rcsp_console_page.h"
#include "features/dubbing/pages/correction_page.h"
#include "features/dubbing/pages/dubbing_page.h"
#include "features/dubbing/pages/select_music_page.h"
#include "features/dubbing/pages/upload_local_music_page.h"
#include "features/payment/pages/purchase_dubbing_package_page.h"
#include "features/profile/pages/about_page.h"
#include "features/profile/pages/dubbing_consumption_page.h"
#include "features/profile/pages/feedback_page.h"
#include "features/profile/pages/order_record_page.h"
#include "features/profile/pages/profile_page.h"
#include "features/profile/pages/settings_page.h"
#include "features/profile/pages/user_dubbing_package_page.h"
#include "features/profile/pages/my_drafts_page.h"
#include "features/profile/pages/my_works_page.h"
#include "features/profile/pages/work_player_page.h"
#include "features/home/pages/home_page.h"
#include "features/template/pages/template_page.h"
#include "features/template/pages/template_search_page.h"
#include "shared/core/router/error_page.h"
#include "shared/core/router/popup_route_observer.h"
#include "shared/core/router/route_navigator_observer.h"
#include "shared/pages/help_page.h"
#include "shared/pages/main_shell.h"
#include "shared/pages/md_page.h"
#include "shared/pages/splash_page.h"
#include "shared/pages/web_view_page.h"

#include <QSet>

namespace vemora {

using Transition = AppRouter::Transition;

// Runs once on a fresh router, before any navigation. The lambdas are stored and run later, when a
// page is needed, so they take the router as a parameter and capture nothing from here.
void buildRouteTable(AppRouter& router)
{
    // The router starts on the path "/splash", so this path has to stay in step with
    // AppRouter::start.
    router.addRoute({QStringLiteral("splash"), QStringLiteral("/splash"), Transition::none,
                     [](AppRouter& r, const RouteState&) -> QWidget* { return new SplashPage(r.container()); }});

    // The position in the branch list is the tab index ShellNavigation works with: home is 0,
    // works 1, deviceList 2 and profile 3. Reordering the list changes which page goBranch(1)
    // shows. A branch page is built on its first showing and then kept, so these lambdas do not
    // run again on a tab switch.
    router.setShell([](AppRouter& r, ShellNavigation* navigation) -> QWidget* {
        return new MainShell(r.container(), navigation);
    },
                    {
                        {QStringLiteral("home"), QStringLiteral("/home"), Transition::none,
                         [](AppRouter& r, const RouteState&) -> QWidget* { return new HomePage(r); }},
                        {QStringLiteral("works"), QStringLiteral("/works"), Transition::none,
                         [](AppRouter& r, const RouteState&) -> QWidget* {
                             // The tab uses the default inputs; the pushed "/my-works" page
                             // further down fills them from its extra and switches batch deletion
                             // on.
                             return new MyWorksPage(r, MyWorksPage::Inputs{});
                         }},
                        {QStringLiteral("deviceList"), QStringLiteral("/device"), Transition::none,
                         [](AppRouter& r, const RouteState&) -> QWidget* { return new DeviceListPage(r.container(), r); }},
                        {QStringLiteral("profile"), QStringLiteral("/profile"), Transition::none,
                         [](AppRouter& r, const RouteState&) -> QWidget* { return new ProfilePage(r); }},
                    });

    // The error page ignores its route state, so it looks the same whichever location failed.
    router.setErrorPageBuilder([](AppRouter& r, const RouteState&) -> QWidget* { return new ErrorPage(r); });

    // Shortens the calls below. Names and paths are read as Latin-1, so they must stay within that
    // character set. The reference to the router is used only during this function, because the
    // lambda itself is not stored.
    auto add = [&router](const char* name, const char* path, Transition transition, AppRouter::PageBuilder builder) {
        router.addRoute({QString::fromLatin1(name), QString::fromLatin1(path), transition, std::move(builder)});
    };

    // The editor recognises a finished work with its edit mode, a work or draft,
    // or a template; anything else opens an empty editor.
    add("dubbing", "/dubbing", Transition::slideBottom, [](AppRouter& r, const RouteState& s) -> QWidget* {
        return new DubbingPage(r, DubbingPage::inputsFromExtra(s.extra));
    });
    // Sign-in: an extra of another type than LoginAction is ignored; the code
    // page needs its CaptchaPageArgs (without them: the error page).
    add("login", "/login", Transition::slideBottom, [](AppRouter& r, const RouteState& s) -> QWidget* {
        // The pointer form of any_cast gives null for an empty extra or another type, where the
        // reference form would throw. The match is on the exact type, so a caller must put a
        // LoginAction itself into the extra, not a pointer to one or something convertible to it.
        const auto* action = std::any_cast<LoginAction>(&s.extra);
        return new LoginPage(r, action ? std::optional<LoginAction>(*action) : std::nullopt);
    });
    add("captcha", "/captcha", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        const auto* args = std::any_cast<CaptchaPageArgs>(&s.extra);
        return args ? new CaptchaPage(r, *args) : nullptr;
    });
    // This page and the next four take no input: an extra or a query handed to them is dropped.
    add("bindPhone", "/bind-phone", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new BindPhonePage(r); });
    add("orderRecord", "/order-record", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new OrderRecordPage(r); });
    add("settings", "/settings", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new SettingsPage(r); });
    add("about", "/about", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new AboutPage(r); });
    add("feedback", "/feedback", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new FeedbackPage(r); });
    add("help", "/help", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        // The comparison is exact and case-sensitive: "/help?tab=lumbix" opens the lumbix
        // tutorial, while "?tab=Lumbix", another value or no query at all opens the vemora one.
        const bool lumbix = s.queryParameters.value(QStringLiteral("tab")) == QLatin1String("lumbix");
        return new HelpPage(r.container(), r, lumbix ? HelpTutorialTab::lumbix : HelpTutorialTab::vemora);
    });
    // Opens the same page as "/help?tab=lumbix", but under a name of its own, so a caller can
    // reach that tutorial without building a query.
    add("lumbixHelp", "/help/lumbix", Transition::slideRight, [](AppRouter& r, const RouteState&) -> QWidget* {
        return new HelpPage(r.container(), r, HelpTutorialTab::lumbix);
    });
    // The editor's map after an export: {"showShareDialog": bool, "workId": text}; both optional.
    add("myWorks", "/my-works", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        // An extra that is not a map becomes an empty one, so the lookups below yield invalid
        // variants and the inputs keep their defaults.
        const QVariantMap map = extraMap(s.extra).value_or(QVariantMap{});
        const QVariant share = map.value(QStringLiteral("showShareDialog"));
        const QVariant workId = map.value(QStringLiteral("workId"));
        MyWorksPage::Inputs inputs;
        // The type is checked first because toBool() also converts numbers and texts: with
        // {"showShareDialog": 1} toBool() alone would give true, but here the flag stays false.
        inputs.showShareDialog = share.typeId() == QMetaType::Bool && share.toBool();
        // A work id of another type, such as the number 42, is skipped rather than converted to
        // "42".
        if (workId.typeId() == QMetaType::QString)
            inputs.workId = workId.toString();
        inputs.enableBatchDelete = true;
        return new MyWorksPage(r, inputs);
    });
    add("myDrafts", "/my-drafts", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new MyDraftsPage(r); });
    // Only a Work opens the player; anything else: the error page.
    add("workPlayer", "/work-player", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        // The extra must hold a Work by value. The page gets it by dereferencing a pointer into
        // the route state, which belongs to the router.
        const auto* work = std::any_cast<Work>(&s.extra);
        return work ? new WorkPlayerPage(r, *work) : nullptr;
    });
    // The extra is the category to show first (none: the first category).
    add("templates", "/templates", Transition::slideBottom, [](AppRouter& r, const RouteState& s) -> QWidget* {
        // The optional is passed on as it is, so the page can tell "no category given" from a
        // category.
        return new TemplatePage(r, extraText(s.extra));
    });
    // The pickers get nothing from the route; what the person chooses travels back as the result
    // of the awaited push.
    add("speakerPicker", "/speaker-picker", Transition::slideBottom,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new ChooseSpeakerPage(r); });
    add("musicPicker", "/music-picker", Transition::slideBottom,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new SelectMusicPage(r); });
    add("uploadMusic", "/upload-music", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new UploadLocalMusicPage(r); });
    // The script to correct; without one, the empty text.
    add("textCorrection", "/text-correction", Transition::slideBottom, [](AppRouter& r, const RouteState& s) -> QWidget* {
        return new CorrectionPage(r, extraText(s.extra).value_or(QString()));
    });
    // Without an address: the product's home page. Only web addresses load.
    add("webView", "/web-view", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        // The fallback applies when extraText finds no text in the extra.
        return new WebViewPage(r.container(), r, extraText(s.extra).value_or(AppConfig::homePageUrl()));
    });
    add("markdown", "/markdown/:name", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        // For "/markdown/user_agreement?title=Terms" the name is "user_agreement" and the title
        // "Terms". A missing title becomes an empty string and the page still opens; an empty name
        // yields no page.
        const QString name = s.pathParameters.value(QStringLiteral("name"));
        if (name.isEmpty())
            return nullptr;
        return new MdPage(r, s.queryParameters.value(QStringLiteral("title")), name);
    });
    add("purchasePackage", "/purchase-package", Transition::slideBottom, [](AppRouter& r, const RouteState&) -> QWidget* {
        return new PurchaseDubbingPackagePage(r);
    });
    add("myPackage", "/my-package", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new UserDubbingPackagePage(r); });
    // The package id as text; "" without one.
    add("dubbingConsumption", "/dubbing-consumption", Transition::slideRight,
        [](AppRouter& r, const RouteState& s) -> QWidget* {
            return new DubbingConsumptionPage(r, extraText(s.extra).value_or(QString()));
        });
    // Both consoles can be pushed by name from within the application, though isJumpableLocation
    // refuses them.
    add("bluetoothTest", "/bluetooth-test", Transition::slideRight, [](AppRouter& r, const RouteState&) -> QWidget* {
        return new JieliNativeConsolePage(r.container(), &r);
    });
    add("rcspTest", "/rcsp-test", Transition::slideRight, [](AppRouter& r, const RouteState&) -> QWidget* {
        return new JieliRcspConsolePage(r.container(), &r);
    });
    add("deviceSend", "/device-send", Transition::slideBottom, [](AppRouter& r, const RouteState& s) -> QWidget* {
            // Missing keys give empty strings here, and the page is built all the same. The values
            // are converted with toString() without a type check.
            const QVariantMap map = extraMap(s.extra).value_or(QVariantMap{});
            return new DeviceSendPage(r, map.value(QStringLiteral("filePath")).toString(),
                                      map.value(QStringLiteral("fileName")).toString());
        });
    // The audio manager needs the connected link; without a live one: the error page.
    add("deviceManage", "/device-manage", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
            const QVariantMap map = extraMap(s.extra).value_or(QVariantMap{});
            const QVariant service = map.value(QStringLiteral("rcspService"));
            // Two checks are needed: a missing key or a foreign type fails canConvert, while a
            // variant of the right type may still carry a null pointer.
            if (!service.canConvert<RcspServicePointer>() || !service.value<RcspServicePointer>())
                return nullptr;
            const QVariant name = map.value(QStringLiteral("deviceDisplayName"));
            // The display name is passed only when it really is text. For vid and pid, 0 covers
            // both a missing key and a value that does not convert to a number.
            return new DeviceManagePage(r, service.value<RcspServicePointer>(),
                                        name.typeId() == QMetaType::QString ? std::optional<QString>(name.toString())
                                                                            : std::nullopt,
                                        map.value(QStringLiteral("vid"), 0).toInt(),
                                        map.value(QStringLiteral("pid"), 0).toInt());
        });
    add("deviceBind", "/device-bind", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
            const QVariantMap map = extraMap(s.extra).value_or(QVariantMap{});
            // A missing list gives an empty set, and duplicates collapse: "a", "b", "a" becomes
            // two ids.
            const QStringList ids = map.value(QStringLiteral("boundDeviceIds")).toStringList();
            return new ScanBindPage(r, QSet<QString>(ids.cbegin(), ids.cend()));
        });
    add("selectWorks", "/select-works", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new SelectWorksPage(r); });
    add("templateSearch", "/template-search", Transition::none,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new TemplateSearchPage(r); });
}

// Works by allow-list, so a newly added route is refused until its name is entered below. "
// /markdown/user_agreement " is trimmed, matches "markdown" and passes; "/captcha" matches a route
// but is not listed, so it is refused.
bool isJumpableLocation(const AppRouter& router, const QString& location)
{
    // Every page a person can open by itself: it needs no extra and no caller waits for what it returns.
    // Not listed, so refused: the start-up page ("splash"); the device consoles ("bluetoothTest",
    // "rcspTest"); pages that need an extra ("captcha", "workPlayer", "deviceManage", "deviceSend",
    // "dubbingConsumption", "textCorrection"); pages whose caller takes their result ("speakerPicker",
    // "musicPicker", "uploadMusic", "selectWorks", and "deviceBind", whose found box only the device tab
    // turns into a binding); and locations that match no route.
    static const QSet<QString> allowed{
        QStringLiteral("home"),        QStringLiteral("works"),          QStringLiteral("deviceList"),
        QStringLiteral("profile"),     QStringLiteral("dubbing"),        QStringLiteral("templates"),
        QStringLiteral("templateSearch"), QStringLiteral("myWorks"),     QStringLiteral("myDrafts"),
        QStringLiteral("myPackage"),   QStringLiteral("purchasePackage"), QStringLiteral("orderRecord"),
        QStringLiteral("settings"),    QStringLiteral("about"),          QStringLiteral("feedback"),
        QStringLiteral("help"),        QStringLiteral("lumbixHelp"),     QStringLiteral("webView"),
        QStringLiteral("markdown"),    QStringLiteral("login"),          QStringLiteral("bindPhone"),
    };
    if (location.trimmed().isEmpty())
        return false;
    const auto name = router.routeNameAt(location.trimmed());
    // The optional is tested first, because a location that matches nothing has no name to look
    // up.
    return name && allowed.contains(*name);
}

namespace {
// Keeps the observer alive as long as the router.
struct RouterWithObserver {
    // Declared first and therefore destroyed last: popups is built with a reference to this
    // router.
    std::shared_ptr<AppRouter> router;
    std::unique_ptr<PopupRouteObserver> popups;
    RouteNavigatorObserver observer;
};
} // namespace

const Provider<AppRouter> routerProvider{"routerProvider", [](Container& c) {
    auto holder = std::make_shared<RouterWithObserver>();
    holder->router = std::make_shared<AppRouter>(c);
    // The table is complete before the observers are attached and before the router is handed out.
    // start() is not called here; that is left to the user of the provider.
    buildRouteTable(*holder->router);
    // The popups' observer comes before the navigator observer.
    holder->popups = std::make_unique<PopupRouteObserver>(c, *holder->router);
    holder->router->addObserver(holder->popups.get());
    // The router keeps plain pointers to its observers. This address stays valid because the
    // holder lives on the heap and is not moved.
    holder->router->addObserver(&holder->observer);
    // The returned pointer shares ownership with the holder, so the observer lives as long.
    return std::shared_ptr<AppRouter>(holder, holder->router.get());
}};

} // namespace vemora
