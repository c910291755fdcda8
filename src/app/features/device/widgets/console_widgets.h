#pragma once

#include <QString>

#include <QList>

#include <functional>
#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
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
// "设备扫描" with, while `scanning`, a spinner and "停止" (stopScanButton)
// running `stop`, else "扫描" (scanButton) running `start`.
QHBoxLayout* scanTitleRow(bool scanning, std::function<void()> start, std::function<void()> stop);

// How a console lays out its lists: the RCSP console's are padded, mark each
// found device with "⦿", show a file's whole name as its tooltip and dim the
// empty list's hint further.
enum class ListLook { plain, padded };

// A device a scan found, as the scan card lists it.
struct ScanEntry {
    QString id;
    QString name;
    QString rssi; // the signal strength's number, or its stand-in
    bool selected = false;
    // Offers "断开" (disconnectButton_<id>) in place of "连接" (connectButton_<id>).
    bool linked = false;
    std::function<void()> connect;
    std::function<void()> disconnect;
};

// The scan card (scanCard): the scan title row over a list 200 high
// (deviceBox) of the `entries`, each a row deviceRow_<id> with its name
// (deviceName_<id>), its id and "RSSI: <rssi> dBm", the selected one
// highlighted; "暂无设备" while there are none.
QFrame* scanCard(bool scanning, std::function<void()> start, std::function<void()> stop,
                 const QList<ScanEntry>& entries, ListLook look);
// Adds to `box` the chips "总计: total" (totalChip) and "剩余: free"
// (freeChip) of the values there are, then the line `used` (usedLabel) when
// there is one.
void addCapacity(QVBoxLayout* box, const std::optional<QString>& total, const std::optional<QString>& free,
                 const std::optional<QString>& used);
// An empty file list: "暂无文件" over "下拉刷新获取文件列表" (in the text role
// `hintRole`, when given), centred between stretches.
void addEmptyFileList(QVBoxLayout* rows, const QString& hintRole = QString());
// A file or folder of a console's file browser.
struct FileEntry {
    QString name;
    bool isFile = false;
    qint64 cluster = 0;
    // The chip before the name.
    QString icon;
    QString tone;
    // The line under the name (see fileDetail).
    QString detail;
    // A file's "✕" (deleteButton_<cluster>); a click on a folder's row or its
    // activation by the keyboard (openFolder_<cluster>).
    std::function<void()> remove;
    std::function<void()> open;
};

// The line under an entry's name: "文件夹" for a folder; for a file its
// `size` and " (cluster: n)", else "获取中..." while sizes are fetched, else
// "cluster: n".
QString fileDetail(bool isFile, qint64 cluster, const std::optional<QString>& size, bool fetchingSizes);

// The browser's list (fileList): a row per entry, its chip (entryIcon_<cluster>),
// its name as plain text cut at 360 px (entryName_<cluster>), its detail
// (entryDetail_<cluster>), and a file's delete button or a folder's chevron (the
// folder's whole row is a button that opens it); the empty list's texts when
// there are none.
QScrollArea* fileList(const QList<FileEntry>& entries, ListLook look);

// A line of a console dialog's text, wrapped: `bold` in the titles' weight,
// `dim` subdued.
QLabel* dialogLine(const QString& text, bool bold = false, bool dim = false);

// A button of a console dialog: its text and object name.
struct DialogButton {
    QString text;
    QString objectName;
};

// Shows a blur dialog `width` wide (named `objectName`) over `page`: `title`
// over the lines `body` adds, which scroll beyond `bodyHeight`, over the
// `buttons` in a row, the last one filled. Every button closes it.
void showInfoDialog(QWidget* page, const QString& objectName, const QString& title, int width, int bodyHeight,
                    std::function<void(QVBoxLayout*)> body, const QList<DialogButton>& buttons);

// An icon button appended to the console's app bar; `tip` is also its accessible name.
void addAppBarAction(QWidget* bar, const QString& objectName, const QString& icon, const QString& tip,
                     std::function<void()> run);

} // namespace vemora::console
