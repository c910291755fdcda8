#pragma once

#include "platform/shared_preferences.h"

#include <QObject>
#include <QSettings>

#include <memory>

namespace vemora::host {

// The preferences store, kept by QSettings in the user's configuration folder.
class PreferencesPlugin : public QObject, public SharedPreferences {
    Q_OBJECT
public:
    // Without a file name the store is the application's default settings file.
    explicit PreferencesPlugin(const QString& fileName = {}, QObject* parent = nullptr);

    std::optional<QVariant> value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    bool remove(const QString& key) override;
    QStringList keys() const override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace vemora::host
