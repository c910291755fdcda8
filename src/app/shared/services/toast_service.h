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
class ToastService {
public:
    virtual ~ToastService() = default;
    virtual void show(const QString& text, std::chrono::milliseconds duration) = 0;
};

class LoggingToastService : public ToastService {
public:
    void show(const QString& text, std::chrono::milliseconds) override { log.d(QStringLiteral("[Toast] ") + text); }
};

inline const Provider<ToastService> toastServiceProvider{
    "toastServiceProvider", [](Container&) { return std::make_shared<LoggingToastService>(); }};

} // namespace vemora
