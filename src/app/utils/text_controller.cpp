/*
 * Edits script text around its markers: it inserts or extends a pause at the cursor and corrects
 * each input step before it takes effect. The formatters take the value before and after an edit
 * and return the one to use, without keeping state between calls. formatDubbingInput chains them:
 * marker deletion, then the length limit, then the XML character filter. Limits count grapheme
 * clusters, whereas selection and composing offsets count UTF-16 code units.
 */
#include "utils/text_controller.h"

#include "utils/string_utils.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace vemora {

namespace {

// Offset just behind the first `count` grapheme clusters of `text`.
int graphemePrefixEnd(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype pos = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 past the last boundary, so a text with fewer clusters yields its
        // full length.
        if (next < 0)
            break;
        pos = next;
        ++seen;
    }
    return int(pos);
}

} // namespace

QString TextControllerUtils::formatSeconds(double seconds)
{
    // The shortest form that reads back as the same double; a whole number gets ".0" added, so 2
    // becomes "2.0".
    QString s = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(u'.') && !s.contains(u'e'))
        s += QStringLiteral(".0");
    return s;
}

TextControllerUtils::BreakOutcome TextControllerUtils::addBreak(TextEditingValue& value, double time)
{
    if (!value.hasSelection())
        return BreakOutcome::noCursor;
    const int length = int(value.text.size());
    const int selStart = std::clamp(value.selectionStart(), 0, length);
    const int selEnd = std::clamp(value.selectionEnd(), 0, length);
    // This is a view into value.text, so value must stay unchanged until the marker has been
    // worked out.
    const QStringView before = QStringView(value.text).left(selStart);

    int from = selStart;
    QString marker;
    if (StringUtils::endWithBreak(before)) {
        from = StringUtils::startIndex(before);
        if (time == 0) {
            marker = QStringLiteral(u"[0.0秒]");
        } else {
            // The marker's seconds sit between its "[" and "秒]".
            const double seconds = before.mid(from + 1, before.size() - from - 3).toDouble();
            // Adding in milliseconds avoids binary rounding noise: 0.1 + 0.2 would print as
            // 0.30000000000000004, while (100 + 200) / 1000 prints as 0.3. More than one decimal
            // would stop endWithBreak from recognising the marker next time.
            const double sum = (time * 1000 + seconds * 1000) / 1000;
            // A merged marker keeps a single integer digit; on refusal, value is left untouched.
            if (sum >= 10)
                return BreakOutcome::tooLong;
            marker = u'[' + formatSeconds(sum) + QStringLiteral(u"秒]");
        }
    } else if (StringUtils::endWithBreakLong(before)) {
        return BreakOutcome::tooLong;
    } else {
        // endWithBreak finds this marker again only if time is below 10 and has at most one
        // decimal.
        marker = u'[' + formatSeconds(time) + QStringLiteral(u"秒]");
    }

    QString text = value.text;
    // Replaces the old marker, if one was merged, together with any selected text. With the cursor
    // behind "[1.5秒]", adding 0.5 gives "[2.0秒]".
    text.replace(from, selEnd - from, marker);
    // The cursor lands right behind the marker, so a further call extends it instead of adding a
    // second one.
    value = TextEditingValue::collapsed(text, from + int(marker.size()));
    return BreakOutcome::added;
}

TextControllerUtils::BreakOutcome TextControllerUtils::addBreak(TextEditingController& controller, double time)
{
    TextEditingValue value = controller.value();
    // Works on a copy, so the controller is written to only when a marker was really added.
    const BreakOutcome outcome = addBreak(value, time);
    if (outcome == BreakOutcome::added)
        controller.setValue(value);
    return outcome;
}

TextEditingValue TextControllerUtils::dubbingInputFormatter(const TextEditingValue& oldValue,
                                                            const TextEditingValue& newValue)
{
    const QString& oldText = oldValue.text;
    const QString& newText = newValue.text;
    // Only an edit that shortens the text by one code unit can be the deletion of a marker's "]";
    // this also keeps oldText.at(end) below in range.
    if (newText.size() != oldText.size() - 1 || !newValue.hasSelection())
        return newValue;
    const int start = newValue.selectionStart();
    const int end = newValue.selectionEnd();
    if (start != end || end < 0 || end > newText.size())
        return newValue;
    // The one deleted character must be a "]" at the cursor.
    if (oldText.at(end) != u']' || QStringView(oldText).left(end) != QStringView(newText).left(end)
        || QStringView(oldText).mid(end + 1) != QStringView(newText).mid(end))
        return newValue;
    const QStringView upToBracket = QStringView(oldText).left(end + 1);
    // Long break markers are not covered: deleting their "]" removes just that character.
    if (!StringUtils::endWithBreak(upToBracket) && !StringUtils::endPhoneticize(upToBracket))
        return newValue;
    const int open = end > 0 ? int(QStringView(newText).left(end).lastIndexOf(u'[')) : -1;
    if (open < 0)
        return newValue;
    QString text = newText;
    // Deleting "]" from "你[1秒]好" leaves "你[1秒好" with the cursor at 4; open is 1, so three more
    // units go and "你好" remains with the cursor at 1.
    text.remove(open, end - open);
    return TextEditingValue::collapsed(text, open);
}

int TextControllerUtils::graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

TextEditingValue TextControllerUtils::lengthLimitFormatter(const TextEditingValue& oldValue,
                                                           const TextEditingValue& newValue,
                                                           int maxLength)
{
    // A cluster holds at least one code unit, so a short text needs no count.
    if (newValue.text.size() <= maxLength)
        return newValue;
    const int newCount = graphemeCount(newValue.text);
    if (newCount <= maxLength)
        return newValue;
    const int oldCount = graphemeCount(oldValue.text);
    // A full text refuses the whole edit rather than cutting its tail. This comes before the
    // composing test, so a composition that would exceed the limit cannot start there.
    if (oldCount == maxLength && !oldValue.isComposing())
        return oldValue;
    // An unfinished composition may exceed the limit for now; once it is committed, oldValue is
    // the composing one and the text is cut below.
    if (newValue.isComposing())
        return newValue;
    // A text already over the limit (set from outside, or grown by pause
    // markers) keeps its tail as long as an edit does not make it longer.
    if (!oldValue.isComposing() && newCount <= oldCount)
        return newValue;
    // Cutting at a cluster boundary never splits a surrogate pair or a combined character. An
    // offset of -1 survives the min calls.
    const int cut = graphemePrefixEnd(newValue.text, maxLength);
    TextEditingValue truncated;
    truncated.text = newValue.text.left(cut);
    truncated.selectionBase = std::min(newValue.selectionBase, cut);
    truncated.selectionExtent = std::min(newValue.selectionExtent, cut);
    return truncated;
}

namespace {

// The code units starting at `i` that form one character XML may hold: 1 or
// 2 (a surrogate pair), or 0 when the character is forbidden.
int xmlCharacterLength(const QString& text, qsizetype i)
{
    const char16_t c = text.at(i).unicode();
    // An unpaired half counts as forbidden by itself, and the unit after it is judged separately.
    if (QChar::isHighSurrogate(c))
        return i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode()) ? 2 : 0;
    if (QChar::isLowSurrogate(c))
        return 0;
    if (c < 0x20)
        return c == u'\t' || c == u'\n' || c == u'\r' ? 1 : 0;
    return c == 0xFFFE || c == 0xFFFF ? 0 : 1;
}

} // namespace

TextEditingValue TextControllerUtils::xmlCharacterFormatter(const TextEditingValue&, const TextEditingValue& newValue)
{
    const QString& text = newValue.text;
    qsizetype first = 0;
    while (first < text.size()) {
        const int length = xmlCharacterLength(text, first);
        if (length == 0)
            break;
        first += length;
    }
    // Without forbidden characters the value passes through whole, its composing range included.
    if (first == text.size())
        return newValue;

    // removedBefore[i]: the code units dropped in front of offset i.
    std::vector<int> removedBefore(size_t(text.size()) + 1, 0);
    QString kept = text.left(first);
    int removed = 0;
    for (qsizetype i = first; i < text.size();) {
        const int length = xmlCharacterLength(text, i);
        const int step = length == 0 ? 1 : length;
        for (int k = 0; k < step; ++k)
            removedBefore[size_t(i + k)] = removed;
        if (length == 0)
            ++removed;
        else
            kept += QStringView(text).mid(i, length);
        i += step;
    }
    // The extra last entry serves an offset at the very end. For "a", U+0001, "b" the table is 0,
    // 0, 1, 1, so a cursor at 3 moves to 2.
    removedBefore[size_t(text.size())] = removed;
    const auto map = [&](int offset) {
        // Negative offsets mean no position and must not index the table.
        if (offset < 0)
            return offset;
        return offset - removedBefore[size_t(std::min<qsizetype>(offset, text.size()))];
    };
    TextEditingValue result{kept, map(newValue.selectionBase), map(newValue.selectionExtent),
                            map(newValue.composingStart), map(newValue.composingEnd)};
    // A composing range that held only dropped characters is now empty and is cleared.
    if (result.composingStart >= result.composingEnd)
        result.composingStart = result.composingEnd = -1;
    return result;
}

TextEditingValue TextControllerUtils::formatDubbingInput(const TextEditingValue& oldValue,
                                                         const TextEditingValue& newValue)
{
    // Marker deletion must see the raw edit, because it relies on old and new text differing by
    // exactly one character. The XML filter runs last, so it also covers an old value that the
    // limit hands back.
    return xmlCharacterFormatter(oldValue, lengthLimitFormatter(oldValue, dubbingInputFormatter(oldValue, newValue)));
}

} // namespace vemora
