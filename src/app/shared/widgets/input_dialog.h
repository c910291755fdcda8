#pragma once

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QString>

#include <functional>
#include <optional>

namespace vemora {

// The work-title field: edits pass "at most 10 characters", then "only
// ideographs, ASCII letters and digits". The initial text is kept as given.
class WorkTitleField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int maxLength = 10;
    explicit WorkTitleField(const QString& initial, QWidget* parent = nullptr);

    // The text a user edit turns into, given the text before it.
    static QString filterEdit(const QString& before, const QString& after);

private:
    QString m_previous;
};

// Asks for a work's title; completes with the trimmed title, or nothing on "取消".
class InputDialog {
public:
    static QCoro::Task<std::optional<QString>> show(QWidget* anchor, const QString& initialText);

    // A blur dialog asking for one line (its card's dialogName `dialogName`):
    // `title` with the close icon over the field `makeField` makes, which
    // takes the focus, over "取消" (secondaryButton) and "确定"
    // (confirmButton), which Enter in the field presses too. "确定" closes it
    // with what `accept` makes of the field's text, and does nothing when
    // that is nothing; "取消" closes it with nothing.
    static QCoro::Task<std::optional<QString>> ask(QWidget* anchor, const QString& dialogName, const QString& title,
                                                   std::function<QLineEdit*()> makeField,
                                                   std::function<std::optional<QString>(const QString&)> accept);
};

} // namespace vemora
