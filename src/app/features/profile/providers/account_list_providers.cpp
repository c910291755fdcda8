/*
 * Builds the notifiers behind two cursor-paged account lists, the dubbing packages and the
 * consumption records of one package. Each provider reads the API service, wraps it in a fetch
 * function and hands that to a notifier, whose constructor queues the first load. From then on the
 * base class calls the fetch function with no cursor for the first page and the previous page's
 * cursor for later ones, and toListPage() turns each answer into a page.
 */
#include "features/profile/providers/dubbing_consumption_provider.h"
#include "shared/core/detached_task.h"
#include "features/profile/providers/user_dubbing_package_provider.h"

#include "features/profile/providers/profile_provider.h"
#include "features/profile/services/profile_api_service.h"

#include <QTimer>

namespace vemora {

namespace {

// Runs the first load right after the notifier has been handed out.
template<typename N>
void scheduleFirstLoad(N* notifier)
{
    // load() needs the concrete type, so the raw pointer is captured as well; it is used only
    // after the guard shows that the notifier still exists.
    QPointer<Notifier> guard(notifier);
    QTimer::singleShot(0, notifier, [guard, notifier] {
        if (guard)
            vemora::detach(notifier->load());
    });
}

// Coroutines take their inputs by value: a capturing lambda would leave its
// captures behind in the function object.
QCoro::Task<ApiResult<UserDubbingPackageNotifier::Page>> fetchPackages(std::shared_ptr<ProfileApiService> api,
                                                                      std::optional<QString> cursor)
{
    const auto result = co_await api->getUserDubbingPackages(cursor);
    co_return toListPage<UserDubbingPackage>(result);
}

QCoro::Task<ApiResult<DubbingConsumptionNotifier::Page>> fetchConsumptions(std::shared_ptr<ProfileApiService> api,
                                                                          QString id, std::optional<QString> cursor)
{
    const auto result = co_await api->getConsumptions(id, cursor);
    co_return toListPage<DubbingConsumption>(result);
}

} // namespace

UserDubbingPackageNotifier::UserDubbingPackageNotifier(Fetch fetch, std::function<void()> refreshProfile)
    : PagedListNotifier(std::move(fetch))
{
    // Runs only after a refresh() whose first page was shown, not after the first load or a
    // loadMore().
    setOnRefreshed(std::move(refreshProfile));
    scheduleFirstLoad(this);
}

std::shared_ptr<UserDubbingPackageNotifier> makeUserDubbingPackageNotifier(Container& c)
{
    auto api = c.read(profileApiServiceProvider);
    // Held as a plain pointer, so the container must outlive the notifier; the profile provider is
    // read only when a refresh calls for it.
    Container* container = &c;
    auto fetch = [api](std::optional<QString> cursor) { return fetchPackages(api, std::move(cursor)); };
    auto refreshProfile = [container] {
        vemora::detach(container->read(profileProvider)->refreshProfile());
    };
    return std::make_shared<UserDubbingPackageNotifier>(fetch, refreshProfile);
}

const Provider<UserDubbingPackageNotifier> userDubbingPackageProvider{
    "userDubbingPackageProvider", [](Container& c) { return makeUserDubbingPackageNotifier(c); }};

DubbingConsumptionNotifier::DubbingConsumptionNotifier(QString userPackageId, Fetch fetch)
    : PagedListNotifier(std::move(fetch)), m_userPackageId(std::move(userPackageId))
{
    scheduleFirstLoad(this);
}

const ProviderFamily<DubbingConsumptionNotifier, QString> dubbingConsumptionProvider{
    "dubbingConsumptionProvider",
    [](Container& c, const QString& id) {
        auto api = c.read(profileApiServiceProvider);
        // The lambda isn't a coroutine itself: it passes copies of api and id to one, whose frame
        // keeps them alive across the await.
        auto fetch = [api, id](std::optional<QString> cursor) { return fetchConsumptions(api, id, std::move(cursor)); };
        return std::make_shared<DubbingConsumptionNotifier>(id, fetch);
    },
    ProviderLifetime::autoDispose};

} // namespace vemora
