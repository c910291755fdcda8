#include "features/dubbing/services/script_conversion.h"

#include <QXmlStreamReader>

// Plain stand-ins until the script-text utilities are linked in: a script is
// wrapped in a speak element as it stands, and SSML is read back as its text.
namespace vemora::script_conversion {

QString toSsml(const QString& script)
{
    if (script.trimmed().startsWith(QLatin1String("<speak")))
        return script;
    return QStringLiteral("<speak>") + script + QStringLiteral("</speak>");
}

std::optional<QString> fromSsml(const QString& ssml)
{
    if (!ssml.trimmed().startsWith(QLatin1String("<speak")))
        return std::nullopt;
    QXmlStreamReader reader(ssml);
    QString text;
    bool sawRoot = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && !sawRoot) {
            if (reader.name() != QLatin1String("speak") || !reader.attributes().isEmpty())
                return std::nullopt;
            sawRoot = true;
        } else if (reader.isCharacters()) {
            text += reader.text();
        }
    }
    if (reader.hasError() || !sawRoot)
        return std::nullopt;
    return text;
}

bool isValidSsml(const QString& ssml) { return fromSsml(ssml).has_value(); }

QString dubbingName(const QString& script)
{
    QString name;
    for (const QChar c : script) {
        const ushort u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FA5) || (u < 128 && c.isLetterOrNumber()))
            name += c;
        if (name.size() == 10)
            break;
    }
    return name;
}

int dubbingLength(const QString& script) { return int(script.trimmed().size()); }

} // namespace vemora::script_conversion
