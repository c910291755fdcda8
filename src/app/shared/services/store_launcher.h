#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace vemora {

// Opens the application's page in the platform store.
class StoreLauncher {
public:
    using Opener = std::function<bool(const QUrl&)>;

    // True when the store page was opened. Never raises.
    static QCoro::Task<bool> launchStore();
    static bool launchAppStore();

    // The store page address (a build setting); tests replace it and the opener.
    static QString storePageUrl();
    static void setStorePageUrl(const QString& url);
    static void setOpener(Opener opener);
};

} // namespace vemora
