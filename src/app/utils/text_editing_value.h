#pragma once

#include <QString>

#include <algorithm>

namespace vemora {

// The state of a text field: its text, the selection and the range an input
// method is still composing. Offsets count UTF-16 code units; -1 means none.
struct TextEditingValue
{
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    static TextEditingValue collapsed(const QString& text, int offset)
    {
        return TextEditingValue{text, offset, offset, -1, -1};
    }

    int selectionStart() const { return std::min(selectionBase, selectionExtent); }
    int selectionEnd() const { return std::max(selectionBase, selectionExtent); }
    bool hasSelection() const { return selectionBase >= 0 && selectionExtent >= 0; }
    bool isComposing() const { return composingStart >= 0 && composingEnd > composingStart; }

    bool operator==(const TextEditingValue&) const = default;
};

} // namespace vemora
