#pragma once

#include <QString>

namespace vemora {

// True for a usable web address: not empty, parses, scheme http or https, a host.
bool isValidWebUrl(const QString& text);

} // namespace vemora
