/*
 * Builds the parts from which console pages assemble their cards: titled rows, buttons, chips, the
 * device list, the file list and an information dialog. Nothing is remembered between calls; a
 * page shows new values by building the parts anew. A returned widget has no parent yet, so the
 * caller must add it to a layout. Looks are requested through dynamic properties such as a tone,
 * and clicks reach the page through the callbacks passed in. Object names derived from ids and
 * clusters let a control be found again after a rebuild.
 */
#include "features/device/widgets/console_widgets.h"

#include "features/device/widgets/device_page_parts.h"
#include "shared/core/detached_task.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/dialog_parts.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/accessible_button.h"
#include "shared/widgets/spinner.h"
#include "utils/string_utils.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vemora::console {

namespace {

// A folder of the browser: the whole row opens it, by a click or by the
// keyboard (Space, Enter); its chevron is part of it.
class FolderRow : public QAbstractButton {
public:
    explicit FolderRow(const QString& folderName, QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setAccessibleName(QStringLiteral("打开 ") + folderName);
        setAccessibleDescription(QStringLiteral("文件夹"));
        AccessibleButton::readAsOne(this);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves, which the highlight in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The row takes its size from the layout that fileList puts on it; the fixed numbers serve
    // only while there is none.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(200, 40); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(100, 40); }

    // The texts and the chevron inside take no clicks of their own.
    void finish()
    {
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // Enter opens the folder too, as on a list's item.
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Enter on the keypad carries the keypad modifier, so that one is masked out. Combinations
        // such as Ctrl+Enter go on to the base class, as does Space, which it handles itself.
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // A held key opens the folder once; its repeats are still accepted so that they do not
            // travel on to the parent.
            if (!event->isAutoRepeat())
                click();
            event->accept();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    // Paints only the highlight while hovered or pressed; icon and texts are child widgets that
    // draw themselves on top. The inset of one pixel keeps the smoothed edge inside the row.
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isDown() || underMouse()) {
            QPainterPath shape;
            shape.addRoundedRect(area, 6, 6);
            p.fillPath(shape, colors.surfaceContainerHigh);
        }
    }
};

} // namespace

QFrame* card(const QString& objectName)
{
    auto* frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setProperty("consoleCard", true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    return frame;
}

// The cast is unchecked: pass only frames whose layout is a QVBoxLayout, as card() makes them.
QVBoxLayout* cardLayout(QFrame* card)
{
    return static_cast<QVBoxLayout*>(card->layout());
}

QHBoxLayout* titleRow(const QString& icon, const QString& title)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    if (!icon.isEmpty())
        row->addWidget(new QLabel(icon));
    auto* text = new QLabel(title);
    text->setTextFormat(Qt::PlainText);
    text->setProperty("consoleTitle", true);
    row->addWidget(text);
    // Whatever a caller adds after this stretch ends up at the right edge, as the buttons of
    // scanTitleRow do.
    row->addStretch(1);
    return row;
}

// An empty tone leaves the property unset, so the label keeps its ordinary look.
QLabel* label(const QString& text, const QString& tone)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!tone.isEmpty())
        l->setProperty("consoleTone", tone);
    return l;
}

// An empty action gives a disabled button, so callers can pass on an optional callback without
// testing it. The action is copied into the connection and lives as long as the button.
QPushButton* smallButton(const QString& objectName, const QString& tone, const QString& icon, const QString& text,
                         std::function<void()> action)
{
    // Icon "■" and text "停止" give "■ 停止", while the accessible name below leaves the symbol out.
    // With an empty text that name is empty too, and the caller has to set one.
    auto* button = new QPushButton(icon.isEmpty() ? text : icon + QLatin1Char(' ') + text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setProperty("consoleButton", tone);
    button->setMinimumHeight(32);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setEnabled(bool(action));
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

QWidget* infoRow(const QString& labelText, const QString& value, const QString& valueTone)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* name = new QLabel(labelText);
    name->setTextFormat(Qt::PlainText);
    name->setProperty("textRole", QStringLiteral("subdued"));
    name->setMinimumWidth(90);
    layout->addWidget(name);
    auto* v = label(value, valueTone);
    // The name is derived from the label text, so two rows with the same label on a page cannot be
    // told apart by name.
    v->setObjectName(QStringLiteral("value_") + labelText);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(v, 1);
    return row;
}

QLabel* chip(const QString& text, const QString& tone)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setProperty("consoleChip", tone);
    return l;
}

QLabel* badge(const QString& icon, const QString& text, const QString& tone)
{
    auto* l = chip(icon + QLatin1Char(' ') + text, tone);
    // Without this a screen reader would read the icon character along with the text.
    l->setAccessibleName(text);
    return l;
}

QLabel* monoChip(const QString& text)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setProperty("consoleMono", true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// `copied` is called without a test after the clipboard has been set, so it must not be empty. The
// UUID is captured by value because the button outlives the argument.
void addCopyableUuid(QHBoxLayout* row, const QString& uuid, std::function<void()> copied)
{
    auto* chip = monoChip(uuid);
    chip->setObjectName(QStringLiteral("uuidChip"));
    chip->setWordWrap(true);
    row->addWidget(chip, 1);
    auto* copy = new QToolButton;
    copy->setObjectName(QStringLiteral("copyUuidButton"));
    copy->setText(QStringLiteral("复制"));
    copy->setAccessibleName(QStringLiteral("复制 UUID"));
    copy->setToolTip(QStringLiteral("复制 UUID"));
    QObject::connect(copy, &QToolButton::clicked, copy, [uuid, copied = std::move(copied)] {
        QGuiApplication::clipboard()->setText(uuid);
        copied();
    });
    row->addWidget(copy);
}

QWidget* progressBlock(const QString& objectName, const QString& title, int percent)
{
    auto* block = new QWidget;
    block->setObjectName(objectName);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(title));
    row->addStretch(1);
    row->addWidget(new QLabel(QString::number(percent) + QLatin1Char('%')));
    layout->addLayout(row);
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("consoleProgress"));
    bar->setRange(0, 100);
    // QProgressBar ignores a value outside its range, so the percentage is clamped first. The text
    // above shows the number as given: 105 reads "105%" over a full bar.
    bar->setValue(qBound(0, percent, 100));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setAccessibleName(title);
    layout->addWidget(bar);
    return block;
}

// The object name comes from the caption, which therefore has to be unique among the items of a
// page.
QWidget* statItem(const QString& caption, const QString& value, const QString& tone)
{
    auto* item = new QWidget;
    auto* layout = new QVBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* v = label(value, tone);
    v->setObjectName(QStringLiteral("stat_") + caption);
    v->setProperty("consoleStat", true);
    v->setAlignment(Qt::AlignCenter);
    auto* c = new QLabel(caption);
    c->setTextFormat(Qt::PlainText);
    c->setProperty("textRole", QStringLiteral("faint"));
    c->setAlignment(Qt::AlignCenter);
    layout->addWidget(v);
    layout->addWidget(c);
    return item;
}

// `bar` must already have a layout, to whose end the button is added. Unlike smallButton, an empty
// callback does not disable the button, so `run` has to be callable.
void addAppBarAction(QWidget* bar, const QString& objectName, const QString& icon, const QString& tip,
                     std::function<void()> run)
{
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setText(icon);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setProperty("consoleAppBarAction", true);
    button->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(button, &QToolButton::clicked, button, [run] { run(); });
    bar->layout()->addWidget(button);
}

// Only the callback that fits the state is used; the other is dropped. The two buttons carry
// different names, so a rebuild that swaps them does not pass the focus from one to the other.
QHBoxLayout* scanTitleRow(bool scanning, std::function<void()> start, std::function<void()> stop)
{
    auto* title = titleRow(QString(), QStringLiteral("设备扫描"));
    if (scanning) {
        title->addWidget(new Spinner(16, 2.0));
        title->addWidget(smallButton(QStringLiteral("stopScanButton"), QStringLiteral("amber"), QStringLiteral("■"),
                                     QStringLiteral("停止"), std::move(stop)));
    } else {
        title->addWidget(
            smallButton(QStringLiteral("scanButton"), QStringLiteral("blue"), QString(), QStringLiteral("扫描"), std::move(start)));
    }
    return title;
}

QFrame* scanCard(bool scanning, std::function<void()> start, std::function<void()> stop,
                 const QList<ScanEntry>& entries, ListLook look)
{
    const bool padded = look == ListLook::padded;
    auto* frame = card(QStringLiteral("scanCard"));
    cardLayout(frame)->addLayout(scanTitleRow(scanning, std::move(start), std::move(stop)));
    auto* box = new QScrollArea;
    box->setObjectName(QStringLiteral("deviceBox"));
    // The fixed height keeps the card from growing with the number of devices; longer lists scroll
    // inside the box.
    box->setFixedHeight(200);
    box->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    if (padded)
        rows->setContentsMargins(8, 8, 8, 8);
    // A stretch above and one below keep the placeholder in the middle of the box.
    if (entries.isEmpty()) {
        rows->addStretch(1);
        auto* empty = label(QStringLiteral("暂无设备"), QStringLiteral("grey"));
        empty->setAlignment(Qt::AlignCenter);
        rows->addWidget(empty);
        rows->addStretch(1);
    } else {
        for (const ScanEntry& entry : entries) {
            auto* row = new QFrame;
            // Row, name and button are named after the device id, so they can be found again after
            // a rebuild as long as ids are unique.
            row->setObjectName(QStringLiteral("deviceRow_") + entry.id);
            row->setProperty("consoleRow", entry.selected ? QStringLiteral("selected") : QStringLiteral("plain"));
            auto* h = new QHBoxLayout(row);
            if (padded) {
                h->setContentsMargins(8, 4, 8, 4);
                h->addWidget(new QLabel(QStringLiteral("⦿")));
            }
            auto* texts = new QVBoxLayout;
            auto* name = new QLabel(entry.name);
            name->setTextFormat(Qt::PlainText);
            name->setObjectName(QStringLiteral("deviceName_") + entry.id);
            name->setProperty("consoleTitle", true);
            texts->addWidget(name);
            auto* sub = new QLabel(entry.id + QStringLiteral("\nRSSI: ") + entry.rssi + QStringLiteral(" dBm"));
            sub->setTextFormat(Qt::PlainText);
            sub->setProperty("textRole", QStringLiteral("subdued"));
            texts->addWidget(sub);
            h->addLayout(texts, 1);
            // A row offers one of the two actions, depending on the link. If that entry's callback
            // is empty, smallButton leaves the button disabled.
            if (entry.linked)
                h->addWidget(smallButton(QStringLiteral("disconnectButton_") + entry.id, QStringLiteral("red"), QString(),
                                         QStringLiteral("断开"), entry.disconnect));
            else
                h->addWidget(smallButton(QStringLiteral("connectButton_") + entry.id, QStringLiteral("blue"), QString(),
                                         QStringLiteral("连接"), entry.connect));
            rows->addWidget(row);
        }
        // Takes up the spare height, so that a few rows stay together at the top.
        rows->addStretch(1);
    }
    box->setWidget(inner);
    cardLayout(frame)->addWidget(box);
    return frame;
}

// A missing value leaves out its chip or line instead of showing a placeholder; with all three
// missing, nothing is added to `box`.
void addCapacity(QVBoxLayout* box, const std::optional<QString>& total, const std::optional<QString>& free,
                 const std::optional<QString>& used)
{
    if (total || free) {
        auto* chips = new QHBoxLayout;
        if (total) {
            auto* c = chip(QStringLiteral("总计: ") + *total, QStringLiteral("blue"));
            c->setObjectName(QStringLiteral("totalChip"));
            chips->addWidget(c);
        }
        if (free) {
            auto* c = chip(QStringLiteral("剩余: ") + *free, QStringLiteral("teal"));
            c->setObjectName(QStringLiteral("freeChip"));
            chips->addWidget(c);
        }
        // Keeps the chips at their own width on the left, also when there is just one.
        chips->addStretch(1);
        box->addLayout(chips);
    }
    if (used) {
        auto* line = new QLabel(*used);
        line->setTextFormat(Qt::PlainText);
        line->setObjectName(QStringLiteral("usedLabel"));
        box->addWidget(line);
    }
}

void addEmptyFileList(QVBoxLayout* rows, const QString& hintRole)
{
    rows->addStretch(1);
    // Each pair is a text and its role; an empty role leaves the property unset. Only the second
    // line takes the caller's role.
    for (const auto& [text, role] : {std::pair{QStringLiteral("暂无文件"), QString()},
                                     std::pair{QStringLiteral("下拉刷新获取文件列表"), hintRole}}) {
        auto* l = new QLabel(text);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        if (!role.isEmpty())
            l->setProperty("textRole", role);
        rows->addWidget(l);
    }
    rows->addStretch(1);
}

// The order of the tests matters: a known size wins even while other sizes are being fetched. For
// cluster 12, size "3 MB" gives "3 MB (cluster: 12)"; without a size it is "获取中..." during
// fetching and "cluster: 12" otherwise.
QString fileDetail(bool isFile, qint64 cluster, const std::optional<QString>& size, bool fetchingSizes)
{
    if (!isFile)
        return QStringLiteral("文件夹");
    if (size)
        return *size + QStringLiteral(" (cluster: ") + QString::number(cluster) + QLatin1Char(')');
    if (fetchingSizes)
        return QStringLiteral("获取中...");
    return QStringLiteral("cluster: ") + QString::number(cluster);
}

// Builds one row per entry: a file gets a plain frame with a delete button, a folder gets a
// FolderRow that opens as a whole and ends in a chevron. Both kinds share the code for icon, name
// and detail. Names are derived from the cluster number, so entries with equal clusters would
// share them.
QScrollArea* fileList(const QList<FileEntry>& entries, ListLook look)
{
    const bool padded = look == ListLook::padded;
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("fileList"));
    area->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    if (padded)
        rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(2);
    if (entries.isEmpty()) {
        addEmptyFileList(rows, padded ? QStringLiteral("faint") : QString());
    } else {
        for (const FileEntry& entry : entries) {
            const QString cluster = QString::number(entry.cluster);
            QWidget* row = nullptr;
            // Points to the same widget as `row` but keeps the concrete type, as finish() is
            // needed once the children are in. It stays null for a file.
            FolderRow* folder = nullptr;
            if (entry.isFile) {
                auto* frame = new QFrame;
                frame->setProperty("consoleRow", QStringLiteral("plain"));
                row = frame;
            } else {
                folder = new FolderRow(entry.name);
                folder->setObjectName(QStringLiteral("openFolder_") + cluster);
                // A folder without a callback is still listed, but neither mouse nor keyboard can
                // open it.
                if (entry.open)
                    QObject::connect(folder, &QAbstractButton::clicked, folder, [open = entry.open] { open(); });
                else
                    folder->setEnabled(false);
                row = folder;
            }
            auto* h = new QHBoxLayout(row);
            if (padded)
                h->setContentsMargins(6, 2, 6, 2);
            auto* icon = chip(entry.icon, entry.tone);
            icon->setObjectName(QStringLiteral("entryIcon_") + cluster);
            h->addWidget(icon);
            auto* texts = new QVBoxLayout;
            if (padded)
                texts->setSpacing(0);
            // The box's own name for the entry: shown as it is, never as markup.
            auto* name = new QLabel;
            name->setObjectName(QStringLiteral("entryName_") + cluster);
            name->setTextFormat(Qt::PlainText);
            // The name is cut to 360 pixels, measured with the font the label has at this moment.
            // In the padded look the tooltip below carries the full name.
            name->setText(name->fontMetrics().elidedText(entry.name, Qt::ElideRight, 360));
            // Qt tooltips detect markup by themselves and have no plain text setting, so the name
            // goes through a helper instead of being set directly.
            if (padded)
                name->setToolTip(StringUtils::plainToolTip(entry.name));
            texts->addWidget(name);
            auto* sub = new QLabel(entry.detail);
            sub->setTextFormat(Qt::PlainText);
            sub->setObjectName(QStringLiteral("entryDetail_") + cluster);
            sub->setProperty("textRole", QStringLiteral("subdued"));
            texts->addWidget(sub);
            h->addLayout(texts, 1);
            if (entry.isFile) {
                auto* del = smallButton(QStringLiteral("deleteButton_") + cluster, QStringLiteral("red"), QStringLiteral("✕"),
                                        QString(), entry.remove);
                // The button shows only a cross and was given an empty text, so its accessible
                // name has to be set here, with the entry's name to tell the rows apart.
                del->setAccessibleName(QStringLiteral("删除 ") + entry.name);
                h->addWidget(del);
            } else {
                auto* chevron = new QLabel(QStringLiteral("›"));
                chevron->setObjectName(QStringLiteral("folderChevron_") + cluster);
                chevron->setProperty("textRole", QStringLiteral("subdued"));
                QFont big = chevron->font();
                big.setPixelSize(20);
                chevron->setFont(big);
                h->addWidget(chevron);
                // Has to come after icon, texts and chevron have joined the row, because it
                // reaches only existing children.
                folder->finish();
            }
            rows->addWidget(row);
        }
        rows->addStretch(1);
    }
    area->setWidget(inner);
    return area;
}

// `bold` and `dim` set separate properties, so a line can have both.
QLabel* dialogLine(const QString& text, bool bold, bool dim)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (bold)
        l->setProperty("consoleTitle", true);
    if (dim)
        l->setProperty("textRole", QStringLiteral("subdued"));
    return l;
}

// Opens the dialog and returns without waiting for it to close. `body` receives an empty column
// and adds the lines, which scroll within `bodyHeight`; it must be callable.
void showInfoDialog(QWidget* page, const QString& objectName, const QString& title, int width, int bodyHeight,
                    std::function<void(QVBoxLayout*)> body, const QList<DialogButton>& buttons)
{
    // Everything is captured by value, because the builder belongs to a task that can outlast this
    // call and its arguments.
    auto task = showBlurDialog<bool>(page, [=](BlurDialog* dialog) -> QWidget* {
        QWidget* card = makeDialogCard(width);
        card->setObjectName(objectName);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(20, 16, 20, 16);
        auto* heading = new QLabel(title);
        heading->setTextFormat(Qt::PlainText);
        heading->setProperty("consoleTitle", true);
        layout->addWidget(heading);
        QScrollArea* area = plainScrollArea({}, bodyHeight);
        auto* inner = new QWidget;
        auto* lines = new QVBoxLayout(inner);
        body(lines);
        area->setWidget(inner);
        layout->addWidget(area);
        auto* row = new QHBoxLayout;
        for (int i = 0; i < buttons.size(); ++i) {
            // The last button alone gets the true flag; with a single button, that is the one.
            auto* b = makeDialogButton(buttons[i].text, i == buttons.size() - 1, buttons[i].objectName);
            // Every button just closes the dialog with the same result, so the result does not
            // tell which one was pressed.
            QObject::connect(b, &QPushButton::clicked, dialog, [dialog] { dialog->finish(true); });
            row->addWidget(b);
        }
        layout->addLayout(row);
        return card;
    });
    // The result is not needed, so the task runs on by itself.
    detach(std::move(task));
}

} // namespace vemora::console
