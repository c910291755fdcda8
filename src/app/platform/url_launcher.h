#pragma once

#include <QObject>
#include <QUrl>

namespace vemora {

// Opens an address outside the application, with the handler the platform
// has for its scheme (the browser for web pages, the store for its page).
class UrlLauncher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~UrlLauncher() override = default;

    // True when the platform took the address. Never raises.
    virtual bool openUrl(const QUrl& url) = 0;
};

} // namespace vemora
