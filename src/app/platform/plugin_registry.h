#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

namespace vemora {

// The host's platform plugins, each under its registration key, in the order
// the host registered them. The application looks its services up by key.
class PluginRegistry {
public:
    PluginRegistry() = default;
    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;

    // Registers `plugin` under `key`; the registry takes ownership unless the
    // plugin already has a QObject parent. A second registration under the same
    // key replaces the first.
    void registerPlugin(const QString& key, QObject* plugin);

    QObject* plugin(const QString& key) const;

    template<typename T>
    T* get(const QString& key) const
    {
        return dynamic_cast<T*>(plugin(key));
    }

    QStringList keys() const;

    ~PluginRegistry();

private:
    struct Item {
        QString key;
        QPointer<QObject> plugin;
        bool owned;
    };
    std::vector<Item> m_items;
};

namespace plugin_keys {
// Registration keys, in the host's registration order.
inline const QString audioPlayer = QStringLiteral("AudioPlayerPlugin");
inline const QString hostInfo = QStringLiteral("HostInfoPlugin");
inline const QString fileSelector = QStringLiteral("FileSelectorPlugin");
inline const QString bleCentral = QStringLiteral("BleCentralPlugin");
inline const QString inAppPurchase = QStringLiteral("InAppPurchasePlugin");
inline const QString packageInfo = QStringLiteral("PackageInfoPlugin");
inline const QString share = QStringLiteral("SharePlugin");
inline const QString sharedPreferences = QStringLiteral("SharedPreferencesPlugin");
inline const QString sqlite = QStringLiteral("SqlitePlugin");
inline const QString urlLauncher = QStringLiteral("UrlLauncherPlugin");
inline const QString webView = QStringLiteral("WebViewPlugin");
} // namespace plugin_keys

} // namespace vemora
