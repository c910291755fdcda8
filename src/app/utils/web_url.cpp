/*
 * The text form parses strictly and then defers to the parsed form, so one rule for scheme and
 * host serves both.
 */
#include "utils/web_url.h"

#include <QUrl>

namespace vemora {

bool isValidWebUrl(const QString& text)
{
    return !text.isEmpty() && isValidWebUrl(QUrl(text, QUrl::StrictMode));
}

bool isValidWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace vemora
