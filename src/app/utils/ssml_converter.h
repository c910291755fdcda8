#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace vemora {

// A script read back from SSML, in the editor's marked format.
struct SSMLParseResult
{
    QString text;

    bool operator==(const SSMLParseResult&) const = default;
};

// Converts scripts between the editor's marked format and SSML.
//
// Out: a phoneme marker wraps the one character before it in a `phoneme`
// element, a break marker becomes a `break` element, and all other text is
// XML-escaped, so the document is always well-formed and text typed by the
// user never becomes markup. Back: `p`, `phoneme` and `break` become line
// feeds and markers again, other elements are read through, and entity and
// character references are decoded. The XML reader never loads a DTD or
// resolves an external entity.
class SSMLConverter
{
public:
    static QString toSSML(const QString& text);
    static std::optional<SSMLParseResult> fromSSML(const QString& ssml);
    static bool isValidSSML(const QString& ssml);

private:
    // Appends one stretch of plain script: break markers become elements,
    // everything else is escaped.
    static void appendPlain(QString& out, QStringView text);
};

} // namespace vemora
