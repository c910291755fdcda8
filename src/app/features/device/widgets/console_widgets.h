#pragma once

#include <QString>

#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vemora::console {

// Small building blocks shared by the diagnostic consoles. Colours are named by
// tone ("red", "green", "teal", "amber", "blue", "grey", "purple") and come from
// the application style sheet.

// A card with rounded corners; its layout is a QVBoxLayout.
QFrame* card(const QString& objectName);
QVBoxLayout* cardLayout(QFrame* card);
// An icon and a bold title; the caller adds trailing widgets to the returned row.
QHBoxLayout* titleRow(const QString& icon, const QString& title);
QLabel* label(const QString& text, const QString& tone = QString());
// The console's small filled button; without an action it is disabled.
QPushButton* smallButton(const QString& objectName, const QString& tone, const QString& icon, const QString& text,
                         std::function<void()> action);
// A label and a value on one line; the value may carry a tone.
QWidget* infoRow(const QString& label, const QString& value, const QString& valueTone = QString());
// A tinted rounded label.
QLabel* chip(const QString& text, const QString& tone);
// A badge: an icon and a text in the tone.
QLabel* badge(const QString& icon, const QString& text, const QString& tone);
// A value in a monospace chip.
QLabel* monoChip(const QString& text);
// The UUID in a monospace chip and a "复制" button beside it, added to `row`:
// the button puts the UUID on the clipboard, then runs `copied`.
void addCopyableUuid(QHBoxLayout* row, const QString& uuid, std::function<void()> copied);
// "title" and percent + "%" above a thin bar filled to percent / 100.
QWidget* progressBlock(const QString& objectName, const QString& title, int percent);
// A statistic: the value in bold above the caption.
QWidget* statItem(const QString& caption, const QString& value, const QString& tone);
// An icon button appended to the console's app bar; `tip` is also its accessible name.
void addAppBarAction(QWidget* bar, const QString& objectName, const QString& icon, const QString& tip,
                     std::function<void()> run);

} // namespace vemora::console
