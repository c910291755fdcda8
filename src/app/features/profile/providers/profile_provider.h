#pragma once

#include "features/profile/models/user_profile.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vemora {

class AuthNotifier;

// The signed-in user's profile. Follows the sign-in state on its own: loads
// when it becomes authenticated, goes back to loading when it becomes
// unauthenticated. An answer that arrives after the sign-in state changed
// belongs to the previous session and is dropped.
class ProfileNotifier : public StateNotifier<ProfileState> {
    Q_OBJECT
public:
    explicit ProfileNotifier(Container& container);

    // Loaded or error, from the answer; no loading state while it runs.
    QCoro::Task<> loadProfile();
    // True after a successful reload; a failure leaves the state as it was.
    QCoro::Task<bool> refreshProfile();

private:
    void onAuthChanged();

    Container& m_container;
    std::shared_ptr<AuthNotifier> m_auth;
    quint64 m_session = 0;
};

// A value that arrives later: loading, data, or an error text.
template<typename T>
struct AsyncValue {
    std::optional<T> value;
    std::optional<QString> error;

    bool isLoading() const { return !value && !error; }
    bool hasValue() const { return value.has_value(); }
    bool hasError() const { return error.has_value(); }
    bool operator==(const AsyncValue&) const = default;

    static AsyncValue loading() { return {}; }
    static AsyncValue data(T v) { return {std::move(v), std::nullopt}; }
    static AsyncValue failure(QString message) { return {std::nullopt, std::move(message)}; }
};

// Whether a WeChat identity is bound to the account. Asks once when created.
class WechatBinding : public StateNotifier<AsyncValue<bool>> {
    Q_OBJECT
public:
    explicit WechatBinding(Container& container);

private:
    QCoro::Task<> load();
    Container& m_container;
};

// The size of the download cache as a text ("3.2M"), measured when created.
class CacheSize : public StateNotifier<AsyncValue<QString>> {
    Q_OBJECT
public:
    explicit CacheSize(Container& container);

    // Empties the folder, then invalidates the provider so the next reader
    // measures again (this holder measures again too). Throws
    // FileSystemError when the folder cannot be deleted.
    QCoro::Task<> clear();

private:
    QCoro::Task<> measure();
    Container& m_container;
    quint64 m_generation = 0;
};

extern const Provider<ProfileNotifier> profileProvider;
// Disposed when the last handle drops.
extern const Provider<WechatBinding> wechatBindingProvider;
extern const Provider<CacheSize> cacheSizeProvider;

// Makes the editor's profile refresh after an export reload profileProvider.
void installProfileRefresh(Container& container);

} // namespace vemora
