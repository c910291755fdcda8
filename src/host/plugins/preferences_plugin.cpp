/*
 * Maps preference calls onto one QSettings group. Keys are escaped on the way in and restored when
 * listed. A change is synced to storage before the status is read, so the returned result covers
 * the write.
 */
#include "preferences_plugin.h"

namespace vemora::host {

namespace {
// Preference keys may start with "_" or hold "/"; QSettings reads "/" as a group
// separator, so keys are kept inside one group with "/" escaped.
QString storedKey(const QString& key)
{
    QString k = key;
    // The % goes first, or the % of a fresh "%2F" would be escaped again. The key "a/b%" is stored
    // as "prefs/a%2Fb%25".
    k.replace(QLatin1Char('%'), QStringLiteral("%25"));
    k.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    k.replace(QLatin1Char('\\'), QStringLiteral("%5C"));
    return QStringLiteral("prefs/") + k;
}

QString readKey(const QString& stored)
{
    QString k = stored;
    k.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    k.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    // The % comes back last: "%252F" stands for the key "%2F", and restoring it sooner would turn
    // that key into "/".
    k.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return k;
}
} // namespace

PreferencesPlugin::PreferencesPlugin(const QString& fileName, QObject* parent) : QObject(parent)
{
    if (fileName.isEmpty())
        m_settings = std::make_unique<QSettings>();
    else
        m_settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
}

std::optional<QVariant> PreferencesPlugin::value(const QString& key) const
{
    const QString k = storedKey(key);
    if (!m_settings->contains(k))
        return std::nullopt;
    return m_settings->value(k);
}

bool PreferencesPlugin::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(storedKey(key), value);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

bool PreferencesPlugin::remove(const QString& key)
{
    m_settings->remove(storedKey(key));
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QStringList PreferencesPlugin::keys() const
{
    QStringList result;
    // The group must be closed again, or later lookups would search under "prefs/prefs/".
    m_settings->beginGroup(QStringLiteral("prefs"));
    for (const QString& k : m_settings->childKeys())
        result << readKey(k);
    m_settings->endGroup();
    return result;
}

} // namespace vemora::host
