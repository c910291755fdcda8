/*
 * Splits a script into tokens in one pass from left to right. Each position is tried first as a
 * dictionary character, which takes a phoneme marker directly behind it, then as a short break;
 * anything else joins a pending plain run, which is flushed before the next token or at the end.
 */
#include "features/dubbing/models/words.h"

#include "features/dubbing/models/dicts.h"

namespace vemora {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Length of a phoneme marker "[=" [a-z]* [0-5] "]" at `i`, or 0.
qsizetype phonemeMarkerAt(QStringView t, qsizetype i)
{
    const qsizetype n = t.size();
    // The shortest marker, "[=0]", has four characters. This test also covers an `i` equal to the
    // text's length, which fromString passes after a final dictionary character.
    if (n - i < 4 || t[i] != u'[' || t[i + 1] != u'=')
        return 0;
    qsizetype p = i + 2;
    while (p < n && t[p] >= u'a' && t[p] <= u'z')
        ++p;
    if (p + 1 >= n || t[p] < u'0' || t[p] > u'5' || t[p + 1] != u']')
        return 0;
    // For "[=hang2]" at 0, p stops at 6 on the digit, giving 8.
    return p + 2 - i;
}

// Length of a short break marker "[d秒]", "[d.秒]" or "[d.d秒]" at `i`, or 0.
qsizetype shortBreakAt(QStringView t, qsizetype i)
{
    const qsizetype n = t.size();
    if (n - i < 4 || t[i] != u'[' || !isDigit(t[i + 1]))
        return 0;
    qsizetype p = i + 2;
    // The length test above already guarantees that this index exists. Only one digit may stand on
    // each side of the point, so "[0.5秒]" gives 6 and "[12秒]" gives 0.
    if (t[p] == u'.') {
        ++p;
        if (p < n && isDigit(t[p]))
            ++p;
    }
    if (p + 1 >= n || t[p] != u'秒' || t[p + 1] != u']')
        return 0;
    return p + 2 - i;
}

} // namespace

QString toString(WordsType type)
{
    switch (type) {
    case WordsType::NORMAL: return QStringLiteral("WordsType.NORMAL");
    case WordsType::POLYPHONE: return QStringLiteral("WordsType.POLYPHONE");
    case WordsType::BREAK: return QStringLiteral("WordsType.BREAK");
    }
    return QString();
}

QList<Words> Words::fromString(const QString& input)
{
    const QString text = input.trimmed();
    const QStringView t(text);
    const Dict::Map& dict = Dict::dict();
    QList<Words> out;
    const qsizetype n = t.size();
    out.reserve(n / 4 + 1);
    qsizetype run = 0;
    qsizetype i = 0;
    while (i < n) {
        if (const Dict::Entry* entry = dict.entry(t[i])) {
            if (run < i)
                out.append(Words(t.mid(run, i - run).toString(), WordsType::NORMAL));
            const qsizetype len = phonemeMarkerAt(t, i + 1);
            out.append(Words(entry->text, WordsType::POLYPHONE, len ? t.mid(i + 1, len).toString() : QString()));
            // Skips the character and its marker: with "[=hang2]" behind it, i moves by 9.
            i += 1 + len;
            run = i;
            continue;
        }
        if (const qsizetype len = shortBreakAt(t, i)) {
            if (run < i)
                out.append(Words(t.mid(run, i - run).toString(), WordsType::NORMAL));
            out.append(Words(t.mid(i, len).toString(), WordsType::BREAK));
            i += len;
            run = i;
            continue;
        }
        // Flushes a plain run that reaches the end; a script ending in another token leaves none.
        if (i == n - 1)
            out.append(Words(t.mid(run).toString(), WordsType::NORMAL));
        ++i;
    }
    return out;
}

} // namespace vemora
