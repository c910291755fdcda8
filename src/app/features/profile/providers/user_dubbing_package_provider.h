#pragma once

#include "features/profile/models/user_dubbing_package.h"
#include "features/profile/providers/paged_list_notifier.h"
#include "shared/providers/container.h"

namespace vemora {

using UserDubbingPackageState = PagedListState<UserDubbingPackage>;
using UserDubbingPackageLoaded = PagedListLoaded<UserDubbingPackage>;

// The signed-in user's dubbing packages, in the server's order. Starts
// loading the first page right after it is created; a successful refresh
// also reloads the profile, so the account's total follows.
class UserDubbingPackageNotifier : public PagedListNotifier<UserDubbingPackage> {
public:
    UserDubbingPackageNotifier(Fetch fetch, std::function<void()> refreshProfile);
};

// The package list for the given service; `refreshProfile` is started (not
// awaited) after each successful refresh.
std::shared_ptr<UserDubbingPackageNotifier> makeUserDubbingPackageNotifier(Container& container);

extern const Provider<UserDubbingPackageNotifier> userDubbingPackageProvider;

} // namespace vemora
