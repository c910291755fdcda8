#pragma once

#include "utils/text_editing_value.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace vemora {

class TextEditingController;

// The script editor itself: a plain-text field bound to a text controller.
// Every user edit (typing, deleting, pasting, dropping, input-method
// composition, undo) is passed with the value before it through the script's
// input rules, and the field shows what the rules return. Values set on the
// controller from outside are shown as they are.
class TextInput : public QPlainTextEdit
{
public:
    explicit TextInput(TextEditingController* controller, QWidget* parent = nullptr);

    // Called with the new text after each user edit.
    void setOnChanged(std::function<void(const QString&)> onChanged) { m_onChanged = std::move(onChanged); }
    // Called when the user tries to change read-only text (typing, deleting,
    // pasting, dropping, an input method's text).
    void setOnEditRefused(std::function<void()> onRefused) { m_onRefused = std::move(onRefused); }

    // The field's value as the input rules see it: the text with any
    // composing input-method text at the cursor.
    TextEditingValue currentValue() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // Runs a user edit and then the input rules on its result.
    template<typename Edit>
    void userEdit(Edit&& edit);
    void onDocumentChanged();
    void onCursorMoved();
    void onControllerChanged();
    void processEdit();
    QString documentText() const;
    void applyText(const QString& text, bool joinUndo);
    void applySelection(int base, int extent);
    void cancelComposition();
    void pushToController();

    QPointer<TextEditingController> m_controller;
    std::function<void(const QString&)> m_onChanged;
    std::function<void()> m_onRefused;
    TextEditingValue m_value; // the value after the last edit, composition included
    QString m_preedit;
    int m_preeditPos = 0;
    int m_editDepth = 0;
    bool m_syncing = false;
};

// The footer under the editor: the AI notice and the word count.
class FooterInfo : public QWidget
{
public:
    explicit FooterInfo(QWidget* parent = nullptr);
    void setWordCount(int count);

private:
    QLabel* m_count = nullptr;
};

// The script editor view: the editor filling the height, its footer below.
class TextInputArea : public QWidget
{
    Q_OBJECT
public:
    explicit TextInputArea(TextEditingController* controller, QWidget* parent = nullptr);

    void setWordCount(int count);
    int wordCount() const { return m_wordCount; }
    // Read-only text is drawn in the dimmer colour and cannot be edited; a try
    // to edit it is reported through editRefused().
    void setReadOnly(bool readOnly);
    bool isReadOnly() const;

    TextInput* editor() const { return m_input; }

    // The hint shown while the script is empty.
    static QString hintText();

signals:
    // The new text after each user edit.
    void changed(const QString& text);
    // The user tried to change the read-only text.
    void editRefused();

private:
    TextInput* m_input = nullptr;
    FooterInfo* m_footer = nullptr;
    int m_wordCount = 0;
};

} // namespace vemora
