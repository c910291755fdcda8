#pragma once

#include "shared/providers/container.h"
#include "utils/logger.h"

#include <QString>

#include <chrono>
#include <memory>

namespace vemora {

// Where state holders and services put a short message for the user. The
// toast host of the root view provides the real one; until it is there, a
// message is only logged.
// Pages, state holders and services all show their toasts through this one
// service.
class ToastService {
public:
    static constexpr std::chrono::milliseconds defaultDuration{2300};

    virtual ~ToastService() = default;
    virtual void show(const QString& text, std::chrono::milliseconds duration) = 0;
    void show(const QString& text) { show(text, defaultDuration); }
    // How long the toast on screen still has to be read before anything
    // may cover it; zero when none is on screen (or this service puts none
    // there).
    virtual std::chrono::milliseconds readingTimeLeft() const { return std::chrono::milliseconds(0); }
};

class LoggingToastService : public ToastService {
public:
    using ToastService::show;
    void show(const QString& text, std::chrono::milliseconds) override { log.d(QStringLiteral("[Toast] ") + text); }
};

inline const Provider<ToastService> toastServiceProvider{
    "toastServiceProvider", [](Container&) { return std::make_shared<LoggingToastService>(); }};

} // namespace vemora
