// The script editor and its pause bar, driven like a user drives them.
#include "features/dubbing/widgets/pause_insert_bar.h"
#include "features/dubbing/widgets/text_input_area.h"
#include "utils/ssml_converter.h"
#include "utils/text_controller.h"
#include "utils/text_editing_controller.h"

#include "gtest_qt_printers.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace vemora;

namespace {

// An editor page in miniature: the editor with the pause bar under it.
struct Page
{
    // Editor and bar share one controller, which is how a pause written by the bar shows up in the
    // editor. The window is shown and made active because hasFocus() is true only in an active
    // window.
    Page()
    {
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        area = new TextInputArea(&controller, window.get());
        bar = new PauseInsertBar(&controller, true, window.get());
        column->addWidget(area);
        column->addWidget(bar);
        window->resize(400, 500);
        window->show();
        editor()->setFocus();
        QApplication::setActiveWindow(window.get());
    }

    TextInput* editor() const { return area->editor(); }
    // Looks the button up by object name; an unknown name gives null.
    QPushButton* button(const char* name) const { return bar->findChild<QPushButton*>(QLatin1String(name)); }
    QString text() const { return editor()->toPlainText(); }
    int cursor() const { return editor()->textCursor().position(); }

    // Goes through the controller and not through key events, so the area does not emit changed.
    // The cursor ends up behind the text, which the tests rely on when they press Left or
    // Backspace next.
    void setText(const QString& text)
    {
        controller.setText(text);
    }

    // With a null commit the event only updates the composing text. An empty preedit with a commit
    // ends the composition and enters the text.
    void compose(const QString& preedit, const QString& commit = QString())
    {
        QInputMethodEvent event(preedit, {});
        if (!commit.isNull())
            event.setCommitString(commit);
        QApplication::sendEvent(editor(), &event);
    }

    // Declared before the window and so destroyed after it: the widgets hold a pointer to this
    // controller.
    TextEditingController controller;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its children, like the bar; not to be deleted here.
    TextInputArea* area = nullptr;
    PauseInsertBar* bar = nullptr;
};

} // namespace

TEST(ScriptEditor, TypingReachesTheControllerAndOnChanged)
{
    Page page;
    QSignalSpy changed(page.area, &TextInputArea::changed);
    QTest::keyClicks(page.editor(), QStringLiteral("ab"));
    EXPECT_EQ(page.controller.text(), QStringLiteral("ab"));
    EXPECT_EQ(page.controller.value().selectionExtent, 2);
    // keyClicks sends one key at a time, so two letters are two edits. This has to be an ASSERT,
    // because last() on an empty list is not allowed.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.last().at(0).toString(), QStringLiteral("ab"));
    // Moving the cursor is not an edit.
    QTest::keyClick(page.editor(), Qt::Key_Left);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(page.controller.value().selectionExtent, 1);
}

TEST(ScriptEditor, PauseBarWritesAtTheCursorAndBackspaceDeletesTheWholeMarker)
{
    Page page;
    QSignalSpy toasts(page.bar, &PauseInsertBar::toastRequested);
    QSignalSpy changed(page.area, &TextInputArea::changed);
    // The cursor is at 4 after this; two Left keys bring it to 2, between 好 and 世.
    page.setText(QStringLiteral(u"你好世界"));
    QTest::keyClick(page.editor(), Qt::Key_Left);
    QTest::keyClick(page.editor(), Qt::Key_Left);

    QTest::mouseClick(page.button("pauseButton"), Qt::LeftButton);
    // The second click lengthens the marker the first one wrote, so one marker of 0.6 is left and
    // not two side by side.
    QTest::mouseClick(page.button("pauseButton"), Qt::LeftButton);
    EXPECT_EQ(page.text(), QStringLiteral(u"你好[0.6秒]世界"));
    // The marker is six characters long, so a cursor that was at 2 is now right behind it at 8.
    EXPECT_EQ(page.cursor(), 8);
    // Clicking the bar must leave the focus in the editor, or the Backspace below would go
    // nowhere.
    EXPECT_TRUE(page.editor()->hasFocus());
    // The pause bar's edits are not user edits of the field.
    EXPECT_EQ(changed.count(), 0);

    // One key removes all six characters. Unlike the bar's clicks, this is a user edit, so changed
    // is emitted.
    QTest::keyClick(page.editor(), Qt::Key_Backspace);
    EXPECT_EQ(page.text(), QStringLiteral(u"你好世界"));
    EXPECT_EQ(page.cursor(), 2);
    EXPECT_EQ(page.controller.text(), QStringLiteral(u"你好世界"));
    EXPECT_EQ(changed.last().at(0).toString(), QStringLiteral(u"你好世界"));

    // Undo brings the marker back in one step.
    QTest::keyClick(page.editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(page.text(), QStringLiteral(u"你好[0.6秒]世界"));
    EXPECT_EQ(toasts.count(), 0);
}

TEST(ScriptEditor, ForwardDeleteOfAPhonemeBracketAndRefusedPauses)
{
    Page page;
    QSignalSpy toasts(page.bar, &PauseInsertBar::toastRequested);
    page.setText(QStringLiteral(u"银行[=hang2]"));
    QTest::keyClick(page.editor(), Qt::Key_Left);
    // A single Delete takes all eight characters of the bracket, not just the one next to the
    // cursor.
    QTest::keyClick(page.editor(), Qt::Key_Delete);
    EXPECT_EQ(page.text(), QStringLiteral(u"银行"));

    page.setText(QStringLiteral(u"等[12秒]"));
    QTest::mouseClick(page.button("noPauseButton"), Qt::LeftButton);
    QTest::mouseClick(page.button("pauseButton"), Qt::LeftButton);
    EXPECT_EQ(page.text(), QStringLiteral(u"等[12秒]"));
    // Both buttons leave the 12 second marker as it is, and each refusal raises its own toast.
    ASSERT_EQ(toasts.count(), 2);
    EXPECT_EQ(toasts.at(0).at(0).toString(), QStringLiteral(u"间隔时间太长"));
    // A long marker loses only its bracket.
    QTest::keyClick(page.editor(), Qt::Key_Backspace);
    EXPECT_EQ(page.text(), QStringLiteral(u"等[12秒"));
}

TEST(ScriptEditor, WithoutACursorThePauseButtonsDoNothing)
{
    TextEditingController controller;
    // A selection of -1 means that there is no cursor, so the bar has no place to write a marker.
    controller.setValue(TextEditingValue{QStringLiteral(u"你好"), -1, -1});
    PauseInsertBar bar(&controller);
    QTest::mouseClick(bar.findChild<QPushButton*>(QStringLiteral("pauseButton")), Qt::LeftButton);
    EXPECT_EQ(controller.text(), QStringLiteral(u"你好"));
}

TEST(ScriptEditor, PasteIsCutAtTheLimit)
{
    Page page;
    const int max = TextControllerUtils::maxInputLength;
    // Leaves room for two characters, so only the first two of the four pasted ones fit. The paste
    // is cut; the text already there stays.
    page.setText(QString(max - 2, u'字'));
    QApplication::clipboard()->setText(QStringLiteral(u"粘贴内容"));
    page.editor()->paste();
    EXPECT_EQ(page.text().size(), max);
    EXPECT_TRUE(page.text().endsWith(QStringLiteral(u"字粘贴")));
    // At the limit typing changes nothing.
    QTest::keyClicks(page.editor(), QStringLiteral("x"));
    EXPECT_EQ(page.text().size(), max);
    // The size alone would not show an x that had replaced another character.
    EXPECT_FALSE(page.text().contains(u'x'));
    // Pause markers are not held to the limit.
    QTest::mouseClick(page.button("pauseButton"), Qt::LeftButton);
    // Six is the length of one marker such as [0.3秒].
    EXPECT_EQ(page.text().size(), max + 6);
}

TEST(ScriptEditor, CharactersThatCannotBeSynthesisedAreDroppedOnPaste)
{
    Page page;
    page.setText(QStringLiteral(u"你好"));
    QTextCursor cursor = page.editor()->textCursor();
    cursor.setPosition(1);
    // textCursor() returns a copy, so the new position counts only once it is set back.
    page.editor()->setTextCursor(cursor);
    // XML 1.0 allows none of U+0001, U+001F and U+FFFF, and SSML is XML.
    QApplication::clipboard()->setText(QStringLiteral(u"\u0001粘\u001F贴\uFFFF"));
    page.editor()->paste();
    EXPECT_EQ(page.text(), QStringLiteral(u"你粘贴好"));
    EXPECT_EQ(page.controller.text(), page.text());
    // Position 1 plus the two characters that were kept; the dropped ones must not be counted.
    EXPECT_EQ(page.cursor(), 3);
    EXPECT_TRUE(SSMLConverter::isValidSSML(SSMLConverter::toSSML(page.text())));
}

TEST(ScriptEditor, InputMethodCompositionAtTheLimit)
{
    Page page;
    const int max = TextControllerUtils::maxInputLength;
    page.setText(QString(max - 1, u'字'));
    QSignalSpy changed(page.area, &TextInputArea::changed);

    // Composing may run over; the composing text stays out of the controller.
    page.compose(QStringLiteral("ni"));
    page.compose(QStringLiteral("nihao"));
    // The text is max - 1 characters and "nihao" adds five, which makes max + 4. The editor's
    // value includes the composing text, while the controller still has the text from before.
    EXPECT_EQ(page.editor()->currentValue().text.size(), max + 4);
    EXPECT_TRUE(page.editor()->currentValue().isComposing());
    EXPECT_EQ(page.controller.text().size(), max - 1);
    EXPECT_EQ(changed.count(), 0);

    // The commit is cut to the limit.
    page.compose(QString(), QStringLiteral(u"你好"));
    // One place is free, so of the two committed characters only the first gets in.
    EXPECT_EQ(page.text().size(), max);
    EXPECT_TRUE(page.text().endsWith(QStringLiteral(u"字你")));
    EXPECT_FALSE(page.editor()->currentValue().isComposing());
    // The two composing steps emitted nothing; the whole composition counts as one edit, made at
    // the commit.
    ASSERT_EQ(changed.count(), 1);

    // At the limit a new composition is refused.
    page.compose(QStringLiteral("a"));
    EXPECT_FALSE(page.editor()->currentValue().isComposing());
    EXPECT_EQ(page.editor()->currentValue().text.size(), max);
}

TEST(ScriptEditor, CommittedCompositionDeletingABracketGoesThroughTheRules)
{
    Page page;
    page.setText(QStringLiteral(u"好[0.3秒]"));
    // An input method deleting the character before the cursor.
    QInputMethodEvent event;
    // Replaces one character, starting one before the cursor, with nothing. Taken literally this
    // would remove only the closing bracket and leave a broken marker, so the editor has to apply
    // the same rule as for Backspace.
    event.setCommitString(QString(), -1, 1);
    QApplication::sendEvent(page.editor(), &event);
    EXPECT_EQ(page.text(), QStringLiteral(u"好"));
}

TEST(ScriptEditor, ReadOnlyHintFooterAndDoneButton)
{
    Page page;
    EXPECT_EQ(page.editor()->placeholderText().split(u'\n').size(), 6);
    EXPECT_TRUE(page.editor()->placeholderText().startsWith(QStringLiteral(u"输入需要配音的文字，开始配音吧！\n1.")));

    page.area->setWordCount(42);
    EXPECT_EQ(page.area->findChild<QLabel*>(QStringLiteral("wordCount"))->text(), QStringLiteral(u"字数：42"));

    page.area->setReadOnly(true);
    // Read-only stops the user's typing but not text that comes in through the controller.
    page.setText(QStringLiteral(u"只读"));
    QTest::keyClicks(page.editor(), QStringLiteral("x"));
    EXPECT_EQ(page.text(), QStringLiteral(u"只读"));

    QSignalSpy done(page.bar, &PauseInsertBar::doneAndPlay);
    QPushButton* doneButton = page.button("doneAndPlayButton");
    ASSERT_TRUE(doneButton->isVisibleTo(page.window.get()));
    // Gives the editor the focus, so that the check below can show that this button takes it away,
    // unlike the pause buttons.
    page.editor()->setFocus();
    QTest::mouseClick(doneButton, Qt::LeftButton);
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(page.editor()->hasFocus());
    page.bar->setShowDoneButton(false);
    EXPECT_FALSE(doneButton->isVisibleTo(page.window.get()));
}
