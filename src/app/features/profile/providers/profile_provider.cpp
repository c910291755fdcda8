/*
 * Holds the user's profile, the WeChat binding and the cache size as states that widgets can
 * watch, each filled by a coroutine started detached from a constructor or an auth change. A
 * coroutine takes a QPointer to its notifier before the first wait and checks it before touching a
 * member again, because the notifier may be destroyed meanwhile. ProfileNotifier and CacheSize
 * also copy a counter before the wait and compare it afterwards, which drops answers overtaken by
 * a newer session or measurement. installProfileRefresh() offers the profile reload to other
 * features as a plain callback.
 */
#include "features/profile/providers/profile_provider.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/profile/services/profile_api_service.h"
#include "shared/core/detached_task.h"
#include "utils/file_util.h"

#include <QPointer>
#include <QTimer>

namespace vemora {

// --- ProfileNotifier ---------------------------------------------------------------

ProfileNotifier::ProfileNotifier(Container& container)
    : StateNotifier(ProfileStateLoading{}), m_container(container), m_auth(container.read(authProvider))
{
    // The signal reports later changes only, so a user who is signed in already is handled by the
    // check below.
    connect(m_auth.get(), &Notifier::stateChanged, this, &ProfileNotifier::onAuthChanged);
    if (isAuthenticated(m_auth->state())) {
        // Right after creation, so that the caller sees the loading state first.
        QPointer<ProfileNotifier> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                detach(self->loadProfile());
        });
    }
}

void ProfileNotifier::onAuthChanged()
{
    // A notification without a real change must neither reload the profile nor end the session.
    const AuthState& now = m_auth->state();
    if (now == m_auth->previousState())
        return;
    if (isAuthenticated(now)) {
        // Has to come before loadProfile(), which copies the number. A load started in session 0
        // finds 0 != 1 when its answer arrives and drops it.
        ++m_session;
        detach(loadProfile());
    } else if (std::holds_alternative<auth_state::Unauthenticated>(now)) {
        // Ends the session for a load still running; otherwise the old user's profile would
        // replace the loading state set here. Auth states that are neither authenticated nor
        // Unauthenticated change nothing.
        ++m_session;
        setState(ProfileStateLoading{});
    }
}

QCoro::Task<> ProfileNotifier::loadProfile()
{
    QPointer<ProfileNotifier> self(this);
    const quint64 session = m_session;
    const auto api = m_container.read(profileApiServiceProvider);
    const auto result = co_await api->getProfile();
    if (!self || session != m_session)
        co_return;
    if (result.isOk())
        setState(ProfileStateLoaded{result.value()});
    else
        setState(ProfileStateError{result.error().toString()});
}

QCoro::Task<bool> ProfileNotifier::refreshProfile()
{
    QPointer<ProfileNotifier> self(this);
    const quint64 session = m_session;
    const auto api = m_container.read(profileApiServiceProvider);
    const auto result = co_await api->getProfile();
    if (result.isErr())
        co_return false;
    // A good answer for an ended session also gives false, since it is not stored.
    if (!self || session != m_session)
        co_return false;
    setState(ProfileStateLoaded{result.value()});
    co_return true;
}

// --- WechatBinding -------------------------------------------------------------------

namespace {
QStringList wechatOnly() { return {QStringLiteral("wechat")}; }
} // namespace

WechatBinding::WechatBinding(Container& container) : StateNotifier(AsyncValue<bool>::loading()), m_container(container)
{
    detach(load());
}

QCoro::Task<> WechatBinding::load()
{
    QPointer<WechatBinding> self(this);
    const auto api = m_container.read(profileApiServiceProvider);
    const auto result = co_await api->getIdentities(wechatOnly());
    // Disposed meanwhile (its last watcher left): the answer has no reader.
    if (!self)
        co_return;
    // An empty list is a valid answer and means "not bound"; only a failed request becomes an
    // error.
    if (result.isOk())
        setState(AsyncValue<bool>::data(!result.value().isEmpty()));
    else
        setState(AsyncValue<bool>::failure(result.error().toString()));
}

// --- CacheSize -------------------------------------------------------------------------

CacheSize::CacheSize(Container& container) : StateNotifier(AsyncValue<QString>::loading()), m_container(container)
{
    detach(measure());
}

QCoro::Task<> CacheSize::measure()
{
    QPointer<CacheSize> self(this);
    // The latest measurement wins: when clear() starts run 2 while run 1 still waits, run 1 finds
    // 1 != 2 and leaves the state alone.
    const quint64 generation = ++m_generation;
    const QString size = co_await FileUtil::getCacheSizeM();
    if (self && generation == m_generation)
        setState(AsyncValue<QString>::data(size));
}

QCoro::Task<> CacheSize::clear()
{
    QPointer<CacheSize> self(this);
    // Fetched before the wait, because the member is out of reach once this notifier is destroyed,
    // and the provider must be invalidated even then.
    Container* container = &m_container;
    co_await FileUtil::clearCache();
    container->invalidate(cacheSizeProvider);
    if (self)
        co_await self->measure();
}

// --- providers ---------------------------------------------------------------------------

const Provider<ProfileNotifier> profileProvider{
    "profileProvider", [](Container& c) { return std::make_shared<ProfileNotifier>(c); }};

const Provider<WechatBinding> wechatBindingProvider{
    "wechatBindingProvider", [](Container& c) { return std::make_shared<WechatBinding>(c); },
    ProviderLifetime::autoDispose};

const Provider<CacheSize> cacheSizeProvider{
    "cacheSizeProvider", [](Container& c) { return std::make_shared<CacheSize>(c); }, ProviderLifetime::autoDispose};

void installProfileRefresh(Container& container)
{
    container.overrideWith(profileRefreshProvider, [](Container& c) {
        auto refresh = std::make_shared<ProfileRefresh>();
        // The callback outlives this factory call, so the container must still exist whenever it
        // runs. The notifier is looked up on each call, not kept here.
        Container* owner = &c;
        refresh->refreshProfile = [owner] {
            detach(owner->read(profileProvider)->refreshProfile());
        };
        return refresh;
    });
}

} // namespace vemora
