#pragma once

#include <QList>
#include <QString>

namespace vemora {

enum class WordsType {
    NORMAL,    // plain text not offered for correction
    POLYPHONE, // one dictionary character, possibly with its phoneme marker
    BREAK,     // one short break marker
};

// "WordsType." followed by the value's name.
QString toString(WordsType type);

// One token of a script, for the correction page.
class Words
{
public:
    Words(QString text, WordsType type, QString phonemeMarker = QString())
        : m_text(std::move(text)), m_type(type), m_phonemeMarker(std::move(phonemeMarker))
    {
    }

    const QString& text() const { return m_text; }
    WordsType type() const { return m_type; }
    // The whole marker ("[=hang2]") of a POLYPHONE token, or empty.
    const QString& phonemeMarker() const { return m_phonemeMarker; }
    void setPhonemeMarker(const QString& marker) { m_phonemeMarker = marker; }

    // The token's text in the script's marked format.
    QString toString() const { return m_text + m_phonemeMarker; }

    // Splits a script (surrounding white space removed) into tokens, in
    // order; joining their text forms gives the trimmed script back.
    static QList<Words> fromString(const QString& text);

    bool operator==(const Words&) const = default;

private:
    QString m_text;
    WordsType m_type;
    QString m_phonemeMarker;
};

} // namespace vemora
