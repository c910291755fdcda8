#pragma once

#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

namespace vemora {

// Whether the agreements were already accepted elsewhere (by a native
// one-click sign-in). Starts false; nothing on this platform sets it.
class AliAuthAgreementNotifier : public StateNotifier<bool> {
    Q_OBJECT
public:
    AliAuthAgreementNotifier() : StateNotifier<bool>(false) {}
    void set(bool agreed) { setState(agreed); }
};

inline const Provider<AliAuthAgreementNotifier> aliAuthAgreementProvider{
    "aliAuthAgreementProvider", [](Container&) { return std::make_shared<AliAuthAgreementNotifier>(); }};

} // namespace vemora
