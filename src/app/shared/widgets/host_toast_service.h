#pragma once

#include "shared/services/toast_service.h"
#include "shared/widgets/toast.h"

namespace vemora {

// Puts the messages of state holders and services on the root view's toast host.
class HostToastService : public ToastService {
public:
    void show(const QString& text, std::chrono::milliseconds duration) override { showToast(text, duration); }
};

} // namespace vemora
