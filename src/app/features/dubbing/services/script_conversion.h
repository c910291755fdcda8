#pragma once

#include <QString>

#include <optional>

// The script-text helpers the dubbing data needs (SSML both ways, the default
// title and the billing length), gathered in one place so that the services
// and records call them through one door.
namespace vemora::script_conversion {

// The SSML document for a script in the editor's mark format. Never fails.
QString toSsml(const QString& script);
// Whether the text is SSML the application accepts.
bool isValidSsml(const QString& ssml);
// The editor's mark format of an SSML document; none when it is not accepted SSML.
std::optional<QString> fromSsml(const QString& ssml);
// The default work title made from a script.
QString dubbingName(const QString& script);
// The dubbing length of a script.
int dubbingLength(const QString& script);

} // namespace vemora::script_conversion
