#pragma once

#include <QString>
#include <QStringList>

namespace vemora {

// Backend environments, in index order.
enum class AppEnv { prod = 0, test = 1, dev = 2, lan = 3 };

// Compiled-in configuration.
class AppConfig {
public:
    static AppEnv env;

    // Base address of the environment in force. The environment variable
    // VEMORA_API_BASE_URL, when set and not empty, replaces it (development and
    // end-to-end runs against a local backend).
    static QString vmrApiBaseUrl();
    static QString baseUrlFor(AppEnv e);

    // The product's home page (a build setting): the web page opened without
    // an address, and the help page's fallback.
    static QString homePageUrl();

    // Lower-case schemes besides https that the customer-service chat link may
    // open with (a build setting; empty by default).
    static QStringList chatLinkSchemes();

    // The share card's defaults (build settings): its web page and the
    // mini-program account id.
    static QString shareWebPageUrl();
    static QString miniProgramUserName();
    // The build's flavour text ("release", "test" or "preview").
    static QString flavor();
    // Deployment values of the account pages: the customer-service chat
    // opened when the server settings name none, the contact e-mail and the
    // publisher line of the about page.
    static QString defaultCustomerServiceLink();
    static QString contactEmail();
    static QString publisherLine();

    static bool enableDeviceDebug() { return false; }
};

} // namespace vemora
