#pragma once

#include "shared/core/http_failure.h"

#include <memory>

namespace vemora {

class Container;

// Turns every failure that reaches it into an ApiError attached to the
// failure, and applies the global consequences of some kinds: sign-out with
// the sign-in page, or the phone binding page.
class ErrorInterceptor {
public:
    // Without a reader there is no global handling (bare clients in tests).
    // The reader is used only while it lives: a client kept by a task still
    // running may outlive its container.
    explicit ErrorInterceptor(Container* reader = nullptr);

    // A request whose extra entries hold this key set to true has its failures
    // decoded but never signs the user out or opens a page (background reports
    // that must not disturb the user).
    static inline const QString noGlobalHandlingKey = QStringLiteral("no_global_handling");

    // Attaches the error, sets the failure's message and runs the global handling.
    void onFailure(HttpFailure& failure) const;
    // The same without the global handling (failures inside a streamed body).
    static void decorate(HttpFailure& failure);

    // The ApiError a failure stands for.
    static ApiError decode(HttpFailure& failure);

private:
    void handleGlobally(const HttpFailure& failure, const ApiError& error) const;

    Container* m_reader;
    std::weak_ptr<const void> m_readerAlive;
};

} // namespace vemora
