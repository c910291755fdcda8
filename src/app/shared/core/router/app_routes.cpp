#include "shared/core/router/app_routes.h"

#include "config/app_config.h"
#include "features/auth/pages/bind_phone_page.h"
#include "features/auth/pages/captcha_page.h"
#include "features/auth/pages/login_page.h"
#include "features/speaker/pages/choose_speaker_page.h"
#include "features/device/pages/device_list_page.h"
#include "features/device/pages/device_send_page.h"
#include "features/device/pages/scan_bind_page.h"
#include "features/device/services/device_connection.h"
#include "features/device/pages/jieli_native_test_page.h"
#include "features/device/pages/jieli_rcsp_test_page.h"
#include "features/dubbing/pages/select_music_page.h"
#include "features/dubbing/pages/upload_local_music_page.h"
#include "features/home/pages/home_page.h"
#include "features/template/pages/template_page.h"
#include "features/template/pages/template_search_page.h"
#include "shared/core/router/error_page.h"
#include "shared/core/router/route_navigator_observer.h"
#include "shared/pages/help_page.h"
#include "shared/pages/main_shell.h"
#include "shared/pages/md_page.h"
#include "shared/pages/placeholder_page.h"
#include "shared/pages/splash_page.h"
#include "shared/pages/web_view_page.h"

#include <QSet>

namespace vemora {

using Transition = AppRouter::Transition;

namespace {

QString typeNameOf(const std::any& extra)
{
    if (!extra.has_value())
        return QStringLiteral("none");
    if (extraText(extra))
        return QStringLiteral("text");
    if (extraMap(extra))
        return QStringLiteral("map");
    return QString::fromLatin1(extra.type().name());
}

} // namespace

AppRouter::PageBuilder placeholderRoute(const QString& className,
                                        std::function<std::optional<QVariantMap>(const RouteState&)> args)
{
    return [className, args](AppRouter& router, const RouteState& state) -> QWidget* {
        QVariantMap values;
        if (args) {
            auto parsed = args(state);
            if (!parsed)
                return nullptr; // a required argument is missing
            values = *parsed;
        }
        return new PlaceholderPage(className, values, &router, true);
    };
}

void buildRouteTable(AppRouter& router)
{
    auto tabPlaceholder = [](const QString& className, QVariantMap args = {}) -> AppRouter::PageBuilder {
        return [className, args](AppRouter& r, const RouteState&) -> QWidget* {
            return new PlaceholderPage(className, args, &r, false);
        };
    };
    auto noArgs = [](const QString& className) { return placeholderRoute(className); };
    auto requiredExtra = [](const RouteState& s) -> std::optional<QVariantMap> {
        if (!s.extra.has_value())
            return std::nullopt;
        return QVariantMap{{QStringLiteral("extra"), typeNameOf(s.extra)}};
    };
    auto textExtra = [](const char* key, QString fallback) {
        return [key = QString::fromLatin1(key), fallback](const RouteState& s) -> std::optional<QVariantMap> {
            return QVariantMap{{key, extraText(s.extra).value_or(fallback)}};
        };
    };

    router.addRoute({QStringLiteral("splash"), QStringLiteral("/splash"), Transition::none,
                     [](AppRouter& r, const RouteState&) -> QWidget* { return new SplashPage(r.container()); }});

    router.setShell([](AppRouter& r, ShellNavigation* navigation) -> QWidget* {
        return new MainShell(r.container(), navigation);
    },
                    {
                        {QStringLiteral("home"), QStringLiteral("/home"), Transition::none,
                         [](AppRouter& r, const RouteState&) -> QWidget* { return new HomePage(r); }},
                        {QStringLiteral("works"), QStringLiteral("/works"), Transition::none,
                         tabPlaceholder(QStringLiteral("MyWorksPage"),
                                        {{QStringLiteral("showShareDialog"), false},
                                         {QStringLiteral("workId"), QVariant()},
                                         {QStringLiteral("selectionMode"), false}})},
                        {QStringLiteral("deviceList"), QStringLiteral("/device"), Transition::none,
                         [](AppRouter& r, const RouteState&) -> QWidget* { return new DeviceListPage(r.container(), r); }},
                        {QStringLiteral("profile"), QStringLiteral("/profile"), Transition::none,
                         tabPlaceholder(QStringLiteral("ProfilePage"))},
                    });

    router.setErrorPageBuilder([](AppRouter& r, const RouteState&) -> QWidget* { return new ErrorPage(r); });

    auto add = [&router](const char* name, const char* path, Transition transition, AppRouter::PageBuilder builder) {
        router.addRoute({QString::fromLatin1(name), QString::fromLatin1(path), transition, std::move(builder)});
    };

    // The editor recognises a finished work with its edit mode, a work or draft,
    // or a template; anything else opens an empty editor.
    add("dubbing", "/dubbing", Transition::slideBottom, placeholderRoute(QStringLiteral("DubbingPage"), [](const RouteState& s) {
            return std::optional<QVariantMap>(QVariantMap{{QStringLiteral("extra"), typeNameOf(s.extra)}});
        }));
    // Sign-in: an extra of another type than LoginAction is ignored; the code
    // page needs its CaptchaPageArgs (without them: the error page).
    add("login", "/login", Transition::slideBottom, [](AppRouter& r, const RouteState& s) -> QWidget* {
        const auto* action = std::any_cast<LoginAction>(&s.extra);
        return new LoginPage(r, action ? std::optional<LoginAction>(*action) : std::nullopt);
    });
    add("captcha", "/captcha", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        const auto* args = std::any_cast<CaptchaPageArgs>(&s.extra);
        return args ? new CaptchaPage(r, *args) : nullptr;
    });
    add("bindPhone", "/bind-phone", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new BindPhonePage(r); });
    add("orderRecord", "/order-record", Transition::slideRight, noArgs(QStringLiteral("OrderRecordPage")));
    add("settings", "/settings", Transition::slideRight, noArgs(QStringLiteral("SettingsPage")));
    add("about", "/about", Transition::slideRight, noArgs(QStringLiteral("AboutPage")));
    add("feedback", "/feedback", Transition::slideRight, noArgs(QStringLiteral("FeedbackPage")));
    add("help", "/help", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        const bool lumbix = s.queryParameters.value(QStringLiteral("tab")) == QLatin1String("lumbix");
        return new HelpPage(r.container(), r, lumbix ? HelpTutorialTab::lumbix : HelpTutorialTab::vemora);
    });
    add("lumbixHelp", "/help/lumbix", Transition::slideRight, [](AppRouter& r, const RouteState&) -> QWidget* {
        return new HelpPage(r.container(), r, HelpTutorialTab::lumbix);
    });
    add("myWorks", "/my-works", Transition::slideRight, placeholderRoute(QStringLiteral("MyWorksPage"), [](const RouteState& s) {
            const QVariantMap map = extraMap(s.extra).value_or(QVariantMap{});
            const QVariant workId = map.value(QStringLiteral("workId"));
            return std::optional<QVariantMap>(QVariantMap{
                {QStringLiteral("showShareDialog"), map.value(QStringLiteral("showShareDialog")).toBool()},
                {QStringLiteral("workId"), workId.typeId() == QMetaType::QString ? workId : QVariant()},
                {QStringLiteral("selectionMode"), true}});
        }));
    add("myDrafts", "/my-drafts", Transition::slideRight, noArgs(QStringLiteral("MyDraftsPage")));
    add("workPlayer", "/work-player", Transition::slideRight, placeholderRoute(QStringLiteral("WorkPlayerPage"), requiredExtra));
    // The extra is the category to show first (none: the first category).
    add("templates", "/templates", Transition::slideBottom, [](AppRouter& r, const RouteState& s) -> QWidget* {
        return new TemplatePage(r, extraText(s.extra));
    });
    add("speakerPicker", "/speaker-picker", Transition::slideBottom,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new ChooseSpeakerPage(r); });
    add("musicPicker", "/music-picker", Transition::slideBottom,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new SelectMusicPage(r); });
    add("uploadMusic", "/upload-music", Transition::slideRight,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new UploadLocalMusicPage(r); });
    add("textCorrection", "/text-correction", Transition::slideBottom,
        placeholderRoute(QStringLiteral("CorrectionPage"), textExtra("text", QString())));
    // Without an address: the product's home page. Only web addresses load.
    add("webView", "/web-view", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        return new WebViewPage(r.container(), r, extraText(s.extra).value_or(AppConfig::homePageUrl()));
    });
    add("markdown", "/markdown/:name", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
        const QString name = s.pathParameters.value(QStringLiteral("name"));
        if (name.isEmpty())
            return nullptr;
        return new MdPage(r, s.queryParameters.value(QStringLiteral("title")), name);
    });
    add("purchasePackage", "/purchase-package", Transition::slideBottom, noArgs(QStringLiteral("PurchaseDubbingPackagePage")));
    add("myPackage", "/my-package", Transition::slideRight, noArgs(QStringLiteral("UserDubbingPackagePage")));
    add("dubbingConsumption", "/dubbing-consumption", Transition::slideRight,
        placeholderRoute(QStringLiteral("DubbingConsumptionPage"), textExtra("packageId", QString())));
    add("bluetoothTest", "/bluetooth-test", Transition::slideRight, [](AppRouter& r, const RouteState&) -> QWidget* {
        return new JieliNativeTestPage(r.container(), &r);
    });
    add("rcspTest", "/rcsp-test", Transition::slideRight, [](AppRouter& r, const RouteState&) -> QWidget* {
        return new JieliRcspTestPage(r.container(), &r);
    });
    add("deviceSend", "/device-send", Transition::slideBottom, [](AppRouter& r, const RouteState& s) -> QWidget* {
            const QVariantMap map = extraMap(s.extra).value_or(QVariantMap{});
            return new DeviceSendPage(r, map.value(QStringLiteral("filePath")).toString(),
                                      map.value(QStringLiteral("fileName")).toString());
        });
    // The audio manager needs the connected link; without a live one: the error page.
    add("deviceManage", "/device-manage", Transition::slideRight, placeholderRoute(QStringLiteral("DeviceManagePage"), [](const RouteState& s) {
            const QVariantMap map = extraMap(s.extra).value_or(QVariantMap{});
            const QVariant service = map.value(QStringLiteral("rcspService"));
            if (!service.canConvert<RcspServicePointer>() || !service.value<RcspServicePointer>())
                return std::optional<QVariantMap>();
            const QVariant name = map.value(QStringLiteral("deviceDisplayName"));
            return std::optional<QVariantMap>(QVariantMap{
                {QStringLiteral("rcspService"), QStringLiteral("JieliRcspService")},
                {QStringLiteral("deviceDisplayName"), name.typeId() == QMetaType::QString ? name : QVariant()},
                {QStringLiteral("vid"), map.value(QStringLiteral("vid"), 0).toInt()},
                {QStringLiteral("pid"), map.value(QStringLiteral("pid"), 0).toInt()}});
        }));
    add("deviceBind", "/device-bind", Transition::slideRight, [](AppRouter& r, const RouteState& s) -> QWidget* {
            const QVariantMap map = extraMap(s.extra).value_or(QVariantMap{});
            const QStringList ids = map.value(QStringLiteral("boundDeviceIds")).toStringList();
            return new ScanBindPage(r, QSet<QString>(ids.cbegin(), ids.cend()));
        });
    add("selectWorks", "/select-works", Transition::slideRight, noArgs(QStringLiteral("SelectWorksPage")));
    add("templateSearch", "/template-search", Transition::none,
        [](AppRouter& r, const RouteState&) -> QWidget* { return new TemplateSearchPage(r); });
}

bool isJumpableLocation(const AppRouter& router, const QString& location)
{
    static const QSet<QString> allowed{
        QStringLiteral("home"),      QStringLiteral("works"),          QStringLiteral("deviceList"),
        QStringLiteral("profile"),   QStringLiteral("dubbing"),        QStringLiteral("templates"),
        QStringLiteral("templateSearch"), QStringLiteral("myWorks"),   QStringLiteral("myDrafts"),
        QStringLiteral("myPackage"), QStringLiteral("purchasePackage"), QStringLiteral("orderRecord"),
        QStringLiteral("settings"),  QStringLiteral("about"),          QStringLiteral("feedback"),
        QStringLiteral("help"),      QStringLiteral("lumbixHelp"),     QStringLiteral("webView"),
        QStringLiteral("markdown"),
    };
    if (location.trimmed().isEmpty())
        return false;
    const auto name = router.routeNameAt(location.trimmed());
    return name && allowed.contains(*name);
}

namespace {
// Keeps the observer alive as long as the router.
struct RouterWithObserver {
    std::shared_ptr<AppRouter> router;
    RouteNavigatorObserver observer;
};
} // namespace

const Provider<AppRouter> routerProvider{"routerProvider", [](Container& c) {
    auto holder = std::make_shared<RouterWithObserver>();
    holder->router = std::make_shared<AppRouter>(c);
    buildRouteTable(*holder->router);
    holder->router->addObserver(&holder->observer);
    // The returned pointer shares ownership with the holder, so the observer lives as long.
    return std::shared_ptr<AppRouter>(holder, holder->router.get());
}};

} // namespace vemora
