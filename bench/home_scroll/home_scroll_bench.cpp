// Scrolling the home tab with 200 featured template cards, top to bottom in
// 40 px steps, offscreen; against a column of 200 plain QLabels carrying the
// same texts, scrolled the same way in the same run. Each step sets the
// scroll position and lets the view paint what came into view; its time is
// measured from the change to the end of the paint.
//
// Printed: the build of the 200 cards (the featured list's card column given
// the 200 templates at once), the median and 90th percentile time per step of
// both views, and their ratio; goal: the home tab's median within 1.5x the
// labels'. The data comes from a local fake backend (real sockets), as the
// page reads it in the program.
//
// Usage: bench_home_scroll [--cards N] [--rounds N]
#include "fake_backend/fake_backend.h"

#include "features/home/pages/home_page.h"
#include "features/home/widgets/featured_list_widget.h"
#include "features/template/models/template_models.h"
#include "features/template/widgets/template_card_list.h"
#include "features/auth/providers/auth_provider.h"
#include "platform/secure_storage.h"
#include "platform/shared_preferences.h"
#include "resources/app_resources.h"
#include "shared/core/api_client.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/router_global_navigator.h"
#include "shared/models/device_info.h"
#include "shared/providers/global_providers.h"
#include "shared/services/keychain_secure_storage.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/theme_installer.h"
#include "shared/theme/app_theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

using namespace vemora;
using vemora::test::FakeBackend;

namespace {

const char* kScripts[] = {
    "新品上市，全场八折，欢迎进店选购！会员再享九五折，满三百元送精美礼品一份。",
    "走过路过不要错过，清仓甩卖，一律十元！",
    "本店营业时间为早上九点至晚上十点，感谢您的光临。",
    "新春快乐，万事如意，阖家幸福！祝您新的一年身体健康，工作顺利。",
};

QJsonObject templateJson(int i)
{
    return {{"id", QStringLiteral("b%1").arg(i)},
            {"param", QJsonObject{{"dubbing_name", QStringLiteral("精选模板%1").arg(i)},
                                  {"speaker_id", 1 + i % 6},
                                  {"text", QStringLiteral("<speak>%1</speak>").arg(QString::fromUtf8(kScripts[i % 4]))},
                                  {"audio_url", QStringLiteral("https://cdn.invalid/%1.mp3").arg(i)}}}};
}

struct Stats {
    double median = 0;
    double p90 = 0;
};

Stats statsOf(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.isEmpty())
        return {};
    return {samples.at(samples.size() / 2), samples.at(qMin(samples.size() - 1, samples.size() * 9 / 10))};
}

// Scrolls `bar` from the top to the bottom in 40 px steps; the time of each
// step, in milliseconds, from the change to the end of the resulting paint.
QList<double> scrollThrough(QScrollBar* bar)
{
    QList<double> samples;
    bar->setValue(0);
    QCoreApplication::processEvents();
    for (int y = 40; y <= bar->maximum() + 39; y += 40) {
        QElapsedTimer timer;
        timer.start();
        bar->setValue(qMin(y, bar->maximum()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
        samples.append(timer.nsecsElapsed() / 1e6);
    }
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int cards = 200;
    int rounds = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--cards"))
            cards = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = args.at(i + 1).toInt();
    }
    initAppResources();
    installTheme(AppTheme::lightTheme());
    AppRouter::setAnimationsEnabled(false);

    // The backend: one category whose first page holds every card, no banners,
    // the speakers of the cards.
    FakeBackend backend;
    QJsonArray templates;
    for (int i = 0; i < cards; ++i)
        templates.append(templateJson(i));
    backend.onJson("GET", QStringLiteral("/api/v1/config/banners"), 200, QJsonArray{});
    backend.onJson("GET", QStringLiteral("/api/v1/templates/categories"), 200,
                   QJsonArray{QJsonObject{{"id", "c1"}, {"name", "精选"}}});
    backend.onJson("GET", QStringLiteral("/api/v1/templates"), 200,
                   QJsonObject{{"data", templates}, {"pagination", QJsonObject{{"next_cursor", QJsonValue::Null}}}});
    QJsonArray speakers;
    for (int id = 1; id <= 6; ++id)
        speakers.append(QJsonObject{{"id", id}, {"name", QStringLiteral("主播%1").arg(id)}});
    backend.onJson("GET", QStringLiteral("/api/v1/speakers"), 200,
                   QJsonObject{{"data", speakers}, {"pagination", QJsonObject{{"next_cursor", QJsonValue::Null}}}});

    Container container;
    container.overrideWithValue<SharedPreferences>(sharedPreferencesProvider, std::make_shared<InMemoryPreferences>());
    container.overrideWithValue(deviceInfoProvider, std::make_shared<DeviceInfo>());
    container.overrideWithValue<SecureStorage>(secureStorageProvider, std::make_shared<InMemorySecureStorage>());
    container.overrideWithValue(appFrameHooksProvider, std::make_shared<AppFrameHooks>(AppFrameHooks::inert()));
    const QString base = backend.baseUrl();
    container.overrideWith(apiClientProvider, [base](Container& c) {
        return std::shared_ptr<ApiClient>(new ApiClient(c.read(deviceInfoProvider), c.read(tokenStorageProvider), &c, base),
                                          [](ApiClient* client) { client->deleteLater(); });
    });
    container.overrideWith(globalNavigatorProvider, [](Container& c) {
        return std::make_shared<RouterGlobalNavigator>(*c.read(routerProvider));
    });
    AppRouter& router = *container.read(routerProvider);

    // The build of the cards, as the featured list makes them.
    QList<Template> list;
    for (int i = 0; i < cards; ++i)
        list.append(Template::fromJson(templateJson(i)));
    double buildMs = 0;
    {
        QWidget holder;
        holder.resize(390, 760);
        auto* layout = new QVBoxLayout(&holder);
        auto* column = new TemplateCardColumn(container, {});
        layout->addWidget(column);
        QElapsedTimer timer;
        timer.start();
        column->setTemplates(list);
        buildMs = timer.nsecsElapsed() / 1e6;
    }

    // The home tab, loaded.
    QWidget window;
    window.resize(390, 760);
    auto* wl = new QVBoxLayout(&window);
    wl->setContentsMargins(0, 0, 0, 0);
    auto* home = new HomePage(router);
    wl->addWidget(home);
    window.show();
    const bool ready = QTest::qWaitFor([&] {
        return home->featuredList()->column()->cards().size() == cards;
    }, 60000);
    if (!ready) {
        std::fprintf(stderr, "the home tab did not show %d cards\n", cards);
        return 1;
    }
    QTest::qWait(500); // speakers arrive, layouts settle

    // The plain column.
    QWidget plainWindow;
    plainWindow.resize(390, 760);
    auto* pl = new QVBoxLayout(&plainWindow);
    pl->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* labels = new QWidget;
    auto* ll = new QVBoxLayout(labels);
    for (const Template& t : list) {
        auto* label = new QLabel(t.name() + QLatin1Char('\n') + t.param->displayText());
        label->setWordWrap(true);
        ll->addWidget(label);
    }
    area->setWidget(labels);
    pl->addWidget(area);
    plainWindow.show();
    QTest::qWait(200);

    QList<double> homeSamples;
    QList<double> plainSamples;
    for (int r = 0; r < rounds; ++r) {
        // Alternate so that a busy machine slows both alike.
        homeSamples += scrollThrough(home->scrollArea()->verticalScrollBar());
        plainSamples += scrollThrough(area->verticalScrollBar());
    }
    const Stats h = statsOf(homeSamples);
    const Stats p = statsOf(plainSamples);
    const double ratio = p.median > 0 ? h.median / p.median : 0;
    std::printf("cards: %d, rounds: %d\n", cards, rounds);
    std::printf("build of the %d cards: %.1f ms\n", cards, buildMs);
    std::printf("home tab:     %d px, %lld steps/round, median %.3f ms, p90 %.3f ms per 40 px step\n",
                home->scrollArea()->verticalScrollBar()->maximum(), homeSamples.size() / qMax(1, rounds), h.median, h.p90);
    std::printf("plain labels: %d px, %lld steps/round, median %.3f ms, p90 %.3f ms per 40 px step\n",
                area->verticalScrollBar()->maximum(), plainSamples.size() / qMax(1, rounds), p.median, p.p90);
    std::printf("ratio of medians: %.2f (goal: at most 1.50) %s\n", ratio, ratio <= 1.5 ? "met" : "NOT met");
    return 0;
}
