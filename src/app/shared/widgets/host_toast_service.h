#pragma once

#include "shared/services/toast_service.h"
#include "shared/widgets/toast.h"
#include "utils/logger.h"

namespace vemora {

// Puts the toasts of pages, state holders and services on the window's toast
// host; without a host the message is only logged.
class HostToastService : public ToastService {
public:
    using ToastService::show;
    void show(const QString& text, std::chrono::milliseconds duration) override
    {
        if (ToastHost* host = ToastHost::instance()) {
            host->show(text, duration);
            return;
        }
        log.i(QStringLiteral("[Toast] ") + text);
    }
    std::chrono::milliseconds readingTimeLeft() const override
    {
        const ToastHost* host = ToastHost::instance();
        return host ? host->readingTimeLeft() : std::chrono::milliseconds(0);
    }
};

} // namespace vemora
