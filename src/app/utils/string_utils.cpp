/*
 * Recognises pause and reading markers in script text and derives plain forms from it: the text
 * whose dubbing length counts, a default title and a literal tool tip. The tail tests scan
 * backwards from the last character, while removal uses three static patterns; both accept the
 * same short marker shapes. removeMarks is the first stage for both the dubbing text and the
 * title, and the length is computed from the dubbing text.
 */
#include "utils/string_utils.h"

#include "utils/reg_utils.h"

#include <QTextDocument>
#include <QRegularExpression>

#include <cmath>

namespace vemora {

namespace {

constexpr char16_t kSecond = u'秒';

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isLower(QChar c) { return c >= u'a' && c <= u'z'; }

// Number of integer digits of the break marker at the end of the text, or -1
// when the text does not end with "[" digits [ "." [digit] ] "秒]".
int trailingBreakDigits(QStringView t)
{
    qsizetype p = t.size() - 1;
    if (p < 3 || t[p] != u']' || t[p - 1] != kSecond)
        return -1;
    p -= 2; // last character before "秒"
    // For "[12.5秒]" p stands on "5", sees the "." before it and steps back to "2"; the loop then
    // counts two digits and stops at "[".
    if (t[p] == u'.') {
        --p;
    } else if (isDigit(t[p]) && p >= 1 && t[p - 1] == u'.') {
        p -= 2;
    }
    int digits = 0;
    while (p >= 0 && isDigit(t[p])) {
        ++digits;
        --p;
    }
    if (digits == 0 || p < 0 || t[p] != u'[')
        return -1;
    return digits;
}

// ECMAScript's \s: the white-space and line-terminator characters.
bool isScriptSpace(char16_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

const QRegularExpression& shortBreakWhole()
{
    static const QRegularExpression re(QStringLiteral(u"\\[[0-9]秒\\]"));
    return re;
}

const QRegularExpression& shortBreakDecimal()
{
    static const QRegularExpression re(QStringLiteral(u"\\[[0-9]\\.[0-9]{0,1}秒\\]"));
    return re;
}

const QRegularExpression& phonemeMarker()
{
    static const QRegularExpression re(QStringLiteral(u"\\[=[a-z]*[0-5]\\]"));
    return re;
}

} // namespace

bool StringUtils::endWithBreak(QStringView text)
{
    return trailingBreakDigits(text) == 1;
}

bool StringUtils::endWithBreakLong(QStringView text)
{
    return trailingBreakDigits(text) >= 2;
}

bool StringUtils::endPhoneticize(QStringView t)
{
    qsizetype p = t.size() - 1;
    if (p < 3 || t[p] != u']' || t[p - 1] < u'0' || t[p - 1] > u'5')
        return false;
    p -= 2;
    while (p >= 0 && isLower(t[p]))
        --p;
    // The letters may be missing, so "[=3]" passes too; p >= 1 keeps t[p - 1] inside the text.
    return p >= 1 && t[p] == u'=' && t[p - 1] == u'[';
}

int StringUtils::startIndex(QStringView text)
{
    return int(text.lastIndexOf(u'['));
}

QString StringUtils::removeMarks(const QString& text)
{
    QString s = text;
    if (!s.contains(u'['))
        return s;
    // A long marker such as "[12秒]" matches none of the patterns and stays. Each pass works on the
    // result of the one before: "[=a[1秒]1]" first becomes "[=a1]" and is then removed as well.
    s.remove(shortBreakWhole());
    s.remove(shortBreakDecimal());
    s.remove(phonemeMarker());
    return s;
}

QString StringUtils::getDubbingString(const QString& text)
{
    const QString marked = removeMarks(text.trimmed());
    QString out;
    out.reserve(marked.size());
    bool inSpace = false;
    for (const QChar ch : marked) {
        char16_t c = ch.unicode();
        // Line feed, backspace, form feed and vertical tab are dropped; tab and
        // carriage return become spaces; then each run of white space is one space.
        if (c == u'\n' || c == 0x08 || c == 0x0C || c == 0x0B)
            continue;
        if (isScriptSpace(c)) {
            if (!inSpace)
                out.append(u' ');
            // A dropped line feed leaves this flag alone, so "a \n b" still gives "a b".
            inSpace = true;
            continue;
        }
        inSpace = false;
        out.append(ch);
    }
    return out;
}

int StringUtils::getDubbingLengthSync(const QString& text)
{
    const QString s = getDubbingString(text);
    double sum = 0;
    for (const QChar ch : s) {
        const char16_t c = ch.unicode();
        // "Hi 你好" adds up to 0.3 + 0.3 + 1 + 1 + 1 = 3.6, hence 4; the space counts as 1.
        sum += ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) ? 0.3 : 1.0;
    }
    return int(std::round(sum));
}

QString StringUtils::getDubbingName(const QString& text)
{
    // Markers must go first: notName alone would strip only the brackets and leave "1秒" in the
    // title.
    QString s = removeMarks(text);
    s.remove(RegUtils::notName());
    return s.left(10);
}

QString StringUtils::plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // pre-wrap keeps the line breaks and repeated spaces that HTML would otherwise collapse.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace vemora
