// Time of the script text operations on a 10,000-character script: one
// keystroke through the editor's input rules, SSML both ways, tokenising.
// Goal: each under 1 ms. Prints the median and the worst of many runs.
#include "features/dubbing/models/words.h"
#include "utils/ssml_converter.h"
#include "utils/string_utils.h"
#include "utils/text_controller.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vemora;

namespace {

// Repeats the sentence until it is long enough, then cuts it to exactly `length` UTF-16 code
// units. The cut may fall inside a marker, but it can't split a character, as the sentence has no
// surrogate pairs.
QString makeScript(int length)
{
    const QString sentence = QStringLiteral(
        u"今天天气很好[0.3秒]，我们一起去银行[=hang2]办事。他说：“你好[=hao3]，重[=chong2]新开始吧！”"
        u"Hello world[1.5秒]这是第12个例子；长[=zhang3]大以后[0.0秒]还要努力。");
    QString s;
    while (s.size() < length)
        s += sentence;
    s.truncate(length);
    return s;
}

// Times each round on its own and sorts the times, so the figures are read by index: with 2000
// rounds the median is us[1000], the p99 us[1980] and the maximum us[1999]. `rounds` must be at
// least 1, or there is no element to read.
void run(const char* name, int rounds, const std::function<void()>& body)
{
    std::vector<double> us;
    us.reserve(size_t(rounds));
    body(); // warm up
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const auto end = std::chrono::steady_clock::now();
        // Stored after the second clock reading, so the bookkeeping is not part of the measured
        // time.
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-52s median %8.1f us   p99 %8.1f us   max %8.1f us\n", name, us[us.size() / 2],
                us[us.size() * 99 / 100], us.back());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The script is made exactly as long as the editor's limit, which the keystroke cases below
    // depend on.
    const int max = TextControllerUtils::maxInputLength;
    const QString script = makeScript(max);
    std::printf("script: %lld code units, %d characters\n", qlonglong(script.size()),
                TextControllerUtils::graphemeCount(script));

    // Each result feeds this volatile, so the optimiser can't drop the measured call as unused.
    // Written as `sink = sink + x` because C++20 deprecates compound assignment to a volatile.
    volatile qsizetype sink = 0;
    const int rounds = 2000;

    // Typing the character that would pass the limit (refused).
    const TextEditingValue full = TextEditingValue::collapsed(script, int(script.size()));
    // One code unit over the limit, with the caret after the new character, as an editor would
    // report it.
    const TextEditingValue typed = TextEditingValue::collapsed(script + u'字', int(script.size()) + 1);
    run("keystroke at the end, at the limit (refused)", rounds,
        [&] { sink = sink + TextControllerUtils::formatDubbingInput(full, typed).text.size(); });

    // Typing the last character that fits.
    const QString shorter = script.left(max - 1);
    // `shorter` is a prefix of the script, so going from `before` to `full` is exactly one typed
    // character.
    const TextEditingValue before = TextEditingValue::collapsed(shorter, int(shorter.size()));
    run("keystroke at the end, reaching the limit", rounds,
        [&] { sink = sink + TextControllerUtils::formatDubbingInput(before, full).text.size(); });

    // Backspace over the bracket of a break marker at the end.
    const QString marked = script.left(max - 7) + QStringLiteral(u"[0.3秒]");
    // The marker has 6 code units, so the text is max - 7 + 6 = max - 1 long: the edit stays below
    // the limit, and only the closing bracket is missing afterwards.
    const TextEditingValue markedValue = TextEditingValue::collapsed(marked, int(marked.size()));
    const TextEditingValue backspaced = TextEditingValue::collapsed(marked.chopped(1), int(marked.size()) - 1);
    run("backspace deleting a whole marker at the end", rounds,
        [&] { sink = sink + TextControllerUtils::formatDubbingInput(markedValue, backspaced).text.size(); });

    // Converted once outside the timing, so that the fromSSML run measures the way back alone.
    // That run dereferences its result directly, so this text must be one that fromSSML accepts.
    const QString ssml = SSMLConverter::toSSML(script);
    run("toSSML", rounds, [&] { sink = sink + SSMLConverter::toSSML(script).size(); });
    run("fromSSML", rounds, [&] { sink = sink + SSMLConverter::fromSSML(ssml)->text.size(); });
    run("Words::fromString", rounds, [&] { sink = sink + Words::fromString(script).size(); });
    run("StringUtils::getDubbingLengthSync (footer count)", rounds,
        [&] { sink = sink + StringUtils::getDubbingLengthSync(script); });
    return 0;
}
