#pragma once

#include "platform/url_launcher.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace vemora {

// Opens the application's page in the platform store, through the URL opener.
class StoreLauncher {
public:
    // `storePageUrl` is a build setting; tests give their own.
    explicit StoreLauncher(std::shared_ptr<UrlLauncher> launcher, QString storePageUrl = defaultStorePageUrl());

    // True when the store page was opened. Never raises.
    QCoro::Task<bool> launchStore();
    QCoro::Task<bool> launchAppStore();

    // Whether this build names a store page at all.
    bool hasStorePage() const { return !m_storePageUrl.isEmpty(); }
    QString storePageUrl() const { return m_storePageUrl; }
    static QString defaultStorePageUrl();

private:
    std::shared_ptr<UrlLauncher> m_launcher;
    QString m_storePageUrl;
};

extern const Provider<StoreLauncher> storeLauncherProvider;

} // namespace vemora
