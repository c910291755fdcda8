#pragma once

#include <QString>

class QUrl;

namespace vemora {

// True for a usable web address: not empty, parses, scheme http or https, a host.
bool isValidWebUrl(const QString& text);
// The same for an address already parsed: valid, scheme http or https, a host.
bool isValidWebUrl(const QUrl& url);

} // namespace vemora
