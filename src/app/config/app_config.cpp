/*
 * Answers the program's deployment settings, nearly all of them fixed at build time by the macros
 * of build_settings.h. Only the backend address can change at run time: an environment variable
 * comes first, then the compiled-in address for the shared `env`. Nothing is cached, so each call
 * works out its answer anew.
 */
#include "config/app_config.h"

#include "build_settings.h"

namespace vemora {

AppEnv AppConfig::env = AppEnv::prod;

QString AppConfig::baseUrlFor(AppEnv e)
{
    switch (e) {
    case AppEnv::prod: return QStringLiteral(VEMORA_API_BASE_URL_PROD);
    case AppEnv::test: return QStringLiteral(VEMORA_API_BASE_URL_TEST);
    case AppEnv::dev: return QStringLiteral(VEMORA_API_BASE_URL_DEV);
    case AppEnv::lan: return QStringLiteral(VEMORA_API_BASE_URL_LAN);
    }
    // Reached only by a value outside the enumerators, such as static_cast<AppEnv>(7), which falls
    // back to production.
    return QStringLiteral(VEMORA_API_BASE_URL_PROD);
}

QString AppConfig::vmrApiBaseUrl()
{
    const QString fromEnv = qEnvironmentVariable("VEMORA_API_BASE_URL");
    // The override is returned as it stands, neither trimmed nor checked.
    if (!fromEnv.isEmpty())
        return fromEnv;
    return baseUrlFor(env);
}

} // namespace vemora

namespace vemora {

QString AppConfig::homePageUrl() { return QStringLiteral(VEMORA_HOME_PAGE_URL); }

} // namespace vemora

namespace vemora {

QStringList AppConfig::chatLinkSchemes()
{
    QStringList schemes;
    for (const QString& s : QStringLiteral(VEMORA_CHAT_LINK_SCHEMES).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString scheme = s.trimmed().toLower();
        // Blank entries survive SkipEmptyParts until trimmed, hence this second test: "Abc, ,def"
        // gives "abc" and "def".
        if (!scheme.isEmpty())
            schemes << scheme;
    }
    return schemes;
}

} // namespace vemora

namespace vemora {

QString AppConfig::shareWebPageUrl() { return QStringLiteral(VEMORA_SHARE_WEB_PAGE_URL); }
QString AppConfig::miniProgramUserName() { return QStringLiteral(VEMORA_MINIPROGRAM_USER_NAME); }
QString AppConfig::flavor() { return QStringLiteral(VEMORA_FLAVOR); }
QString AppConfig::defaultCustomerServiceLink() { return QStringLiteral(VEMORA_CUSTOMER_SERVICE_LINK); }
QString AppConfig::contactEmail() { return QStringLiteral(VEMORA_CONTACT_EMAIL); }
// Decoded at run time, so the macro must be a narrow string literal in UTF-8.
QString AppConfig::publisherLine() { return QString::fromUtf8(VEMORA_PUBLISHER_LINE); }

} // namespace vemora
