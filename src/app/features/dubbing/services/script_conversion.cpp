/*
 * Plain forwards to SSMLConverter and StringUtils that keep no state of their own. Only fromSsml()
 * reshapes its answer: it keeps just the text of a successful conversion and turns a failed one
 * into an empty optional.
 */
#include "features/dubbing/services/script_conversion.h"

#include "utils/ssml_converter.h"
#include "utils/string_utils.h"

namespace vemora::script_conversion {

QString toSsml(const QString& script) { return SSMLConverter::toSSML(script); }

bool isValidSsml(const QString& ssml) { return SSMLConverter::isValidSSML(ssml); }

std::optional<QString> fromSsml(const QString& ssml)
{
    if (auto result = SSMLConverter::fromSSML(ssml))
        return result->text;
    return std::nullopt;
}

QString dubbingName(const QString& script) { return StringUtils::getDubbingName(script); }

int dubbingLength(const QString& script) { return StringUtils::getDubbingLengthSync(script); }

} // namespace vemora::script_conversion
