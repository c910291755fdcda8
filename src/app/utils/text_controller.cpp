#include "utils/text_controller.h"

#include "utils/string_utils.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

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
            const double sum = (time * 1000 + seconds * 1000) / 1000;
            if (sum >= 10)
                return BreakOutcome::tooLong;
            marker = u'[' + formatSeconds(sum) + QStringLiteral(u"秒]");
        }
    } else if (StringUtils::endWithBreakLong(before)) {
        return BreakOutcome::tooLong;
    } else {
        marker = u'[' + formatSeconds(time) + QStringLiteral(u"秒]");
    }

    QString text = value.text;
    text.replace(from, selEnd - from, marker);
    value = TextEditingValue::collapsed(text, from + int(marker.size()));
    return BreakOutcome::added;
}

TextControllerUtils::BreakOutcome TextControllerUtils::addBreak(TextEditingController& controller, double time)
{
    TextEditingValue value = controller.value();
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
    if (!StringUtils::endWithBreak(upToBracket) && !StringUtils::endPhoneticize(upToBracket))
        return newValue;
    const int open = end > 0 ? int(QStringView(newText).left(end).lastIndexOf(u'[')) : -1;
    if (open < 0)
        return newValue;
    QString text = newText;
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
    if (oldCount == maxLength && !oldValue.isComposing())
        return oldValue;
    if (newValue.isComposing())
        return newValue;
    // A text already over the limit (set from outside, or grown by pause
    // markers) keeps its tail as long as an edit does not make it longer.
    if (!oldValue.isComposing() && newCount <= oldCount)
        return newValue;
    const int cut = graphemePrefixEnd(newValue.text, maxLength);
    TextEditingValue truncated;
    truncated.text = newValue.text.left(cut);
    truncated.selectionBase = std::min(newValue.selectionBase, cut);
    truncated.selectionExtent = std::min(newValue.selectionExtent, cut);
    return truncated;
}

TextEditingValue TextControllerUtils::formatDubbingInput(const TextEditingValue& oldValue,
                                                         const TextEditingValue& newValue)
{
    return lengthLimitFormatter(oldValue, dubbingInputFormatter(oldValue, newValue));
}

} // namespace vemora
