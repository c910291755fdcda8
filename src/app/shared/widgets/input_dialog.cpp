/*
 * Builds a card dialog that asks for one line of text, and the title field that cuts each user
 * edit down to what a title may hold. show() supplies the field and the acceptance test, while
 * ask() lays out the card and wires the buttons. The field limits what can be typed; accept judges
 * the text only when it is submitted, so both shape the result.
 */
#include "shared/widgets/input_dialog.h"

#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/dialog_parts.h"
#include "utils/reg_utils.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

WorkTitleField::WorkTitleField(const QString& initial, QWidget* parent) : QLineEdit(initial, parent), m_previous(initial)
{
    setObjectName(QStringLiteral("titleField"));
    setPlaceholderText(QStringLiteral("作品标题"));
    setAccessibleName(QStringLiteral("作品标题"));
    setClearButtonEnabled(true);
    connect(this, &QLineEdit::textEdited, this, [this](const QString& edited) {
        const QString filtered = filterEdit(m_previous, edited);
        if (filtered != edited) {
            // The cursor's place is worked out before setText, which moves it to the end. It goes
            // left by as many characters as were dropped: if "ab-c" with the cursor at 3 loses its
            // hyphen, "abc" gets it at 2.
            const int cursor = std::min<int>(cursorPosition() - (edited.size() - filtered.size()), filtered.size());
            setText(filtered);
            setCursorPosition(std::max(0, cursor));
        }
        m_previous = filtered;
    });
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { m_previous = text; });
}

QString WorkTitleField::filterEdit(const QString& before, const QString& after)
{
    QString limited = after;
    // The length is cut before characters are filtered, so one that is dropped later still uses up
    // room. At the full 10 an insertion is refused whole, so the end of the title is not pushed
    // out; from 8 characters, a paste of 5 gives 13 and the first 10 are kept.
    if (limited.size() > maxLength)
        limited = before.size() == maxLength ? before : limited.left(maxLength);
    QString allowed;
    auto it = RegUtils::name().globalMatch(limited);
    while (it.hasNext())
        allowed += it.next().captured(0);
    return allowed;
}

QCoro::Task<std::optional<QString>> InputDialog::show(QWidget* anchor, const QString& initialText)
{
    return ask(anchor, QStringLiteral("InputDialog"), QStringLiteral("作品名称"),
               [initialText]() -> QLineEdit* { return new WorkTitleField(initialText); },
               [](const QString& text) -> std::optional<QString> {
                   const QString title = text.trimmed();
                   // A title of blanks trims to nothing and is refused, so "确定" leaves the dialog
                   // open.
                   if (title.isEmpty())
                       return std::nullopt;
                   return title;
               });
}

QCoro::Task<std::optional<QString>> InputDialog::ask(QWidget* anchor, const QString& dialogName, const QString& title,
                                                     std::function<QLineEdit*()> makeField,
                                                     std::function<std::optional<QString>(const QString&)> accept)
{
    // Everything is captured by value, so the builder and the button handlers do not depend on the
    // caller's references staying alive.
    return showBlurDialog<QString>(anchor, [dialogName, title, makeField, accept](BlurDialog* dialog) {
        QWidget* card = makeDialogCard();
        card->setProperty("dialogName", dialogName);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(20, 16, 20, 20);
        layout->setSpacing(16);
        layout->addWidget(makeDialogTitleRow(title, dialog));
        QLineEdit* field = makeField();
        layout->addWidget(field);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        auto* cancel = makeDialogButton(QStringLiteral("取消"), false, QStringLiteral("secondaryButton"));
        auto* ok = makeDialogButton(QStringLiteral("确定"), true, QStringLiteral("confirmButton"));
        QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->finish({}); });
        QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, field, accept] {
            if (const std::optional<QString> value = accept(field->text()))
                dialog->finish(*value);
        });
        QObject::connect(field, &QLineEdit::returnPressed, ok, &QPushButton::click);
        buttons->addWidget(cancel, 1);
        buttons->addWidget(ok, 1);
        layout->addLayout(buttons);
        // Deferred to the event loop, so it comes after any focus set in the same turn. The field
        // is the context object, which cancels the call if the field is destroyed first.
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
        return card;
    });
}

} // namespace vemora
