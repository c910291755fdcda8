#pragma once

#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace vemora {

// Opens an address outside the application, with the handler the platform
// has for its scheme (the browser for web pages, the store for its page).
class UrlLauncher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~UrlLauncher() override = default;

    // Completes with true once the platform has opened the address, false when
    // it could not (no handler for the scheme, no browser, the handler
    // failed). Never raises.
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

} // namespace vemora
