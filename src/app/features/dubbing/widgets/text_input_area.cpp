/*
 * Provides the script editor with its footer and keeps the field, the shared controller and the
 * input rules in step. User edits are gathered by userEdit() and go through processEdit(), which
 * compares the field with m_value, the last accepted value, lets formatDubbingInput() correct the
 * new one, and then tells the controller and the change callback. Changes from the controller take
 * the other way, through onControllerChanged(), without that callback. m_syncing is up while the
 * code itself changes either side, so that the resulting signals do not start another round. Text
 * still being composed by an input method is kept apart in m_preedit and does not reach the
 * controller.
 */
#include "features/dubbing/widgets/text_input_area.h"

#include "utils/text_controller.h"
#include "utils/text_editing_controller.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace vemora {

TextInput::TextInput(TextEditingController* controller, QWidget* parent)
    : QPlainTextEdit(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("scriptEditor"));
    setFrameShape(QFrame::NoFrame);
    // The field draws no border (the theme's is taken off it): the keyboard
    // focus shows as the ring around it.
    setProperty("focusRing", true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The script holds no tab characters: Tab moves on to the next control.
    setTabChangesFocus(true);
    setPlaceholderText(TextInputArea::hintText());
    setContextMenuPolicy(Qt::DefaultContextMenu);

    connect(this, &QPlainTextEdit::textChanged, this, [this] { onDocumentChanged(); });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { onCursorMoved(); });
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] { onCursorMoved(); });
    if (m_controller) {
        connect(m_controller, &TextEditingController::valueChanged, this, [this] { onControllerChanged(); });
        onControllerChanged();
    }
    // The value the first edit is compared with; it is needed without a controller too.
    m_value = currentValue();
}

QString TextInput::documentText() const
{
    // The raw text marks paragraph and line ends with Unicode separators. Each is swapped for one
    // newline, so the length stays the same and an index in this text is also a cursor position in
    // the document.
    QString text = document()->toRawText();
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return text;
}

TextEditingValue TextInput::currentValue() const
{
    TextEditingValue value;
    value.text = documentText();
    const QTextCursor cursor = textCursor();
    // The document does not hold the composing text, so it is put in here. With "ab" in the
    // document and "ni" composed at 1, the value is "anib" with the composing range 1 to 3 and the
    // cursor at 3.
    if (!m_preedit.isEmpty()) {
        const int pos = std::clamp(m_preeditPos, 0, int(value.text.size()));
        value.text.insert(pos, m_preedit);
        value.composingStart = pos;
        value.composingEnd = pos + int(m_preedit.size());
        value.selectionBase = value.selectionExtent = value.composingEnd;
    } else {
        value.selectionBase = cursor.anchor();
        value.selectionExtent = cursor.position();
    }
    return value;
}

// Runs an edit by the base class and processes its result once at the end. Edits can nest, as when
// a paste key ends in insertFromMimeData(); the depth leaves the processing to the outermost one,
// and the signal handlers stay quiet until then.
template<typename Edit>
void TextInput::userEdit(Edit&& edit)
{
    ++m_editDepth;
    edit();
    --m_editDepth;
    if (m_editDepth == 0)
        processEdit();
}

namespace {
// Whether the key would change the text of an editable field.
bool editsText(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo)
        || event->matches(QKeySequence::Redo) || event->matches(QKeySequence::Delete)
        || event->matches(QKeySequence::DeleteStartOfWord) || event->matches(QKeySequence::DeleteEndOfWord))
        return true;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    default:
        break;
    }
    const QString text = event->text();
    // A typed "a" counts as an edit, while Ctrl+A does not, so selecting and copying still work on
    // a read-only script without a refusal.
    return !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}
} // namespace

void TextInput::keyPressEvent(QKeyEvent* event)
{
    // Accepted and reported instead of passed on, so the key does not travel to a parent widget
    // and the user can be told why nothing happens.
    if (isReadOnly() && editsText(event)) {
        event->accept();
        if (m_onRefused)
            m_onRefused();
        return;
    }
    // Ctrl+Tab leaves the field too, as in any multi-line field.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        && (event->modifiers() & Qt::ControlModifier)) {
        // Going backwards can arrive as Backtab or as Tab with Shift, so both are checked.
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        focusNextPrevChild(!back);
        return;
    }
    userEdit([&] { QPlainTextEdit::keyPressEvent(event); });
}

void TextInput::inputMethodEvent(QInputMethodEvent* event)
{
    // Composing alone is not refused, just text that would be committed.
    if (isReadOnly() && !event->commitString().isEmpty() && m_onRefused)
        m_onRefused();
    userEdit([&] {
        QPlainTextEdit::inputMethodEvent(event);
        // The composing text shows at the cursor.
        m_preedit = isReadOnly() ? QString() : event->preeditString();
        // Read after the base class has put in any committed text, so the position already lies
        // behind it.
        m_preeditPos = textCursor().position();
    });
}

void TextInput::insertFromMimeData(const QMimeData* source)
{
    userEdit([&] { QPlainTextEdit::insertFromMimeData(source); });
}

void TextInput::dragEnterEvent(QDragEnterEvent* event)
{
    if (isReadOnly() && m_onRefused)
        m_onRefused();
    QPlainTextEdit::dragEnterEvent(event);
}

void TextInput::dropEvent(QDropEvent* event)
{
    userEdit([&] { QPlainTextEdit::dropEvent(event); });
}

void TextInput::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    // From now on the field has a cursor that the pause bar can use.
    if (m_controller && !m_controller->value().hasSelection())
        pushToController();
}

void TextInput::onDocumentChanged()
{
    // Edits wrapped by userEdit are processed once they are complete; others
    // (cut, undo and redo from the context menu) are processed here.
    if (m_syncing || m_editDepth > 0)
        return;
    processEdit();
}

void TextInput::onCursorMoved()
{
    if (m_syncing || m_editDepth > 0)
        return;
    const TextEditingValue next = currentValue();
    if (next.text != m_value.text)
        return; // a text change follows through onDocumentChanged
    m_value = next;
    pushToController();
}

void TextInput::processEdit()
{
    const TextEditingValue next = currentValue();
    // Keys that change neither text, selection nor composition end here and notify nobody.
    if (next == m_value)
        return;
    const TextEditingValue oldValue = m_value;
    TextEditingValue result = next;
    // A move of the cursor alone skips the rules and is taken as it is.
    if (next.text != oldValue.text || next.composingStart != oldValue.composingStart
        || next.composingEnd != oldValue.composingEnd)
        result = TextControllerUtils::formatDubbingInput(oldValue, next);

    // The old text without its composing part, to be compared with the document, which has none
    // either: "anib" with the range 1 to 3 gives "ab".
    const QString oldCommitted = oldValue.isComposing()
        ? QString(oldValue.text).remove(oldValue.composingStart, oldValue.composingEnd - oldValue.composingStart)
        : oldValue.text;
    if (result != next) {
        // The rules never keep a composition they change; drop it and show
        // their value. Where the edit can be taken back, the rules' value
        // replaces it as one undo step.
        m_syncing = true;
        cancelComposition();
        bool replaced = false;
        // Undo may take back more than this edit, since the document merges letters typed in a row
        // into one step. It counts only if the text is then exactly the old committed one;
        // otherwise redo restores the edit and the correction is applied to it.
        if (document()->isUndoAvailable()) {
            document()->undo();
            replaced = documentText() == oldCommitted;
            if (!replaced)
                document()->redo();
        }
        // With the edit taken back, the corrected text becomes a step of its own. With the edit
        // still there, the correction joins its step, so that one undo removes both and does not
        // stop at the uncorrected text.
        applyText(result.text, !replaced);
        applySelection(result.selectionBase, result.selectionExtent);
        m_syncing = false;
        // Read back from the field, because the selection may have been clamped and the
        // composition is gone. m_value has to match the field, or the next event would look like
        // an edit.
        result = currentValue();
    }
    m_value = result;
    // The controller is updated first, so the change callback already finds the new text in it.
    pushToController();
    const QString committed = documentText();
    // Cursor moves and unfinished compositions leave the committed text alone and do not reach the
    // callback.
    if (committed != oldCommitted && m_onChanged)
        m_onChanged(committed);
}

void TextInput::pushToController()
{
    if (!m_controller)
        return;
    // The controller holds the committed text; a composition stays in the field.
    TextEditingValue committed;
    committed.text = documentText();
    const QTextCursor cursor = textCursor();
    committed.selectionBase = cursor.anchor();
    committed.selectionExtent = cursor.position();
    // Holds off onControllerChanged() while the value is set. The flag is a plain bool that ends
    // up false, so this must not be called inside another block that still needs it raised.
    m_syncing = true;
    m_controller->setValue(committed);
    m_syncing = false;
}

void TextInput::onControllerChanged()
{
    if (m_syncing || !m_controller)
        return;
    const TextEditingValue& value = m_controller->value();
    m_syncing = true;
    // The composition belonged to the old text and position, so it is dropped before the new text
    // goes in.
    if (!m_preedit.isEmpty())
        cancelComposition();
    // An equal text is not written again; a new one becomes an undo step of its own, so the user
    // can take back a change made through the controller, such as an inserted pause.
    if (value.text != documentText())
        applyText(value.text, false);
    if (value.hasSelection())
        applySelection(value.selectionBase, value.selectionExtent);
    ensureCursorVisible();
    m_syncing = false;
    // Accepts the controller's value as the new starting point, so the next edit is judged against
    // it.
    m_value = currentValue();
}

void TextInput::applyText(const QString& text, bool joinUndo)
{
    const QString current = documentText();
    if (current == text)
        return;
    // Only the differing middle is replaced, which leaves the rest of the document and its cursor
    // positions undisturbed. From "abcd" to "abXd" the prefix is 2 and the suffix 1, so "c" at 2
    // to 3 gives way to "X".
    const qsizetype common = std::min(current.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < common && current[prefix] == text[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // The limit keeps the suffix from running into the prefix. From "aa" to "aaa" the prefix
    // already takes both letters, the suffix stays 0, and one "a" is inserted at 2.
    while (suffix < common - prefix && current[current.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    QTextCursor cursor(document());
    if (joinUndo)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    cursor.setPosition(int(prefix));
    cursor.setPosition(int(current.size() - suffix), QTextCursor::KeepAnchor);
    cursor.insertText(text.mid(prefix, text.size() - prefix - suffix));
    cursor.endEditBlock();
}

void TextInput::applySelection(int base, int extent)
{
    const int length = int(documentText().size());
    QTextCursor cursor = textCursor();
    // The base becomes the anchor and the extent the cursor, so a selection made backwards keeps
    // its direction. Both are held within the text, which may have become shorter than the
    // positions expect.
    cursor.setPosition(std::clamp(base, 0, length));
    cursor.setPosition(std::clamp(extent, 0, length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void TextInput::cancelComposition()
{
    if (m_preedit.isEmpty())
        return;
    // Cleared first, so that currentValue() no longer adds the composing text if a signal reads it
    // during the next steps.
    m_preedit.clear();
    QInputMethodEvent clear;
    // An empty event takes the composing text off the screen. It goes straight to the base class,
    // since the override would start processEdit() again.
    QPlainTextEdit::inputMethodEvent(&clear);
    // The input method serves the widget with the focus, so resetting it from elsewhere would
    // disturb another field's composition.
    if (hasFocus())
        QGuiApplication::inputMethod()->reset();
}

FooterInfo::FooterInfo(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("footerInfo"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    auto* notice = new QLabel(QStringLiteral("音频内容由AI合成"), this);
    notice->setTextFormat(Qt::PlainText);
    notice->setObjectName(QStringLiteral("aiNotice"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("wordCount"));
    for (QLabel* label : {notice, m_count}) {
        QPalette p = label->palette();
        // Both labels borrow the placeholder colour of their own palette, which sets them back
        // from the script.
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        label->setPalette(p);
    }
    row->addWidget(notice);
    row->addStretch(1);
    row->addWidget(m_count);
    setWordCount(0);
}

void FooterInfo::setWordCount(int count)
{
    m_count->setText(QStringLiteral("字数：") + QString::number(count));
}

TextInputArea::TextInputArea(TextEditingController* controller, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("textInputArea"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_input = new TextInput(controller, this);
    m_input->setOnChanged([this](const QString& text) { emit changed(text); });
    m_input->setOnEditRefused([this] { emit editRefused(); });
    m_footer = new FooterInfo(this);
    column->addWidget(m_input, 1);
    column->addWidget(m_footer);
}

// The count is given by the caller; nothing here works it out from the text.
void TextInputArea::setWordCount(int count)
{
    m_wordCount = count;
    m_footer->setWordCount(count);
}

void TextInputArea::setReadOnly(bool readOnly)
{
    // Has to come before the flags below, because setReadOnly() sets interaction flags of its own
    // and would overwrite them.
    m_input->setReadOnly(readOnly);
    // Arrow keys and selecting still work on the read-only text.
    m_input->setTextInteractionFlags(readOnly ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                              : Qt::TextEditorInteraction);
    // The style sheet draws a read-only script in the dimmer colour.
    m_input->style()->unpolish(m_input);
    m_input->style()->polish(m_input);
    m_input->update();
}

bool TextInputArea::isReadOnly() const
{
    return m_input->isReadOnly();
}

QString TextInputArea::hintText()
{
    return QStringList{
        QStringLiteral("输入需要配音的文字，开始配音吧！"),
        QStringLiteral("1.请规范使用标点（。；！？）断句；"),
        QStringLiteral("2.多音字读错可点击“改多音字”修改；"),
        QStringLiteral("3.句中停顿可弹起键盘后点击插入“停0.3秒”或“不要停”；"),
        QStringLiteral("4.数字读错请改用汉字替代，如“九九”；"),
        QStringLiteral("5.更多技巧见页面上方的“使用教程”。"),
    }.join(u'\n');
}

} // namespace vemora
