#pragma once

#include "utils/text_editing_controller.h"
#include "utils/text_editing_value.h"

#include <QString>

namespace vemora {

// Editing operations on the script's marks, and the input rules of the
// script editor. The rules are pure functions of the value before and after
// an edit; the editor widget runs them on every user edit.
class TextControllerUtils
{
public:
    enum class BreakOutcome {
        noCursor, // the field has no cursor yet: nothing changed
        added,    // a marker was written or merged
        tooLong,  // refused: the pause would reach 10 s, or follows a long break
    };

    // Shown when a pause is refused.
    static inline const QString breakTooLongMessage = QStringLiteral("间隔时间太长");
    // The editor's input limit, in user-perceived characters.
    static constexpr int maxInputLength = 10000;

    // Adds a pause of `time` seconds at the cursor of `controller`, or merges
    // it into the short break marker just before the cursor. The value is set
    // on the controller directly (the editor's input rules do not run on it).
    static BreakOutcome addBreak(TextEditingController& controller, double time = 0.3);

    // The same on a value: `value` becomes the new value when the outcome is
    // `added` and stays as it was otherwise.
    static BreakOutcome addBreak(TextEditingValue& value, double time = 0.3);

    // The seconds of a marker: the shortest decimal that reads back as the
    // same number, always with a fractional digit ("0.3", "1.0").
    static QString formatSeconds(double seconds);

    // Deleting the "]" of a short break or phoneme marker (by backspace or
    // forward delete) deletes the whole marker. Anything else passes.
    static TextEditingValue dubbingInputFormatter(const TextEditingValue& oldValue,
                                                  const TextEditingValue& newValue);

    // Keeps the text within `maxLength` user-perceived characters.
    static TextEditingValue lengthLimitFormatter(const TextEditingValue& oldValue,
                                                 const TextEditingValue& newValue,
                                                 int maxLength = maxInputLength);

    // Drops what an XML document cannot hold (control characters other than
    // tab, line feed and carriage return; U+FFFE, U+FFFF; unpaired
    // surrogates), so that the script the user sees is the one synthesised.
    // The selection and the composing range keep their places.
    static TextEditingValue xmlCharacterFormatter(const TextEditingValue& oldValue,
                                                  const TextEditingValue& newValue);

    // The editor's input rules in their order: the marker rule, the limit,
    // then the characters XML forbids.
    static TextEditingValue formatDubbingInput(const TextEditingValue& oldValue,
                                               const TextEditingValue& newValue);

    // Number of user-perceived characters (grapheme clusters).
    static int graphemeCount(const QString& text);
};

} // namespace vemora
