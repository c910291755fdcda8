#include "file_selector_plugin.h"

#include "utils/next_signal.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>

#include <algorithm>

namespace vemora::host {

QString nameFilter(const FileTypeFilter& filter)
{
    QStringList patterns;
    for (const QString& ext : filter.extensions)
        patterns << QStringLiteral("*.") + ext;
    return QStringLiteral("%1 (%2)").arg(filter.label, patterns.join(QLatin1Char(' ')));
}

namespace {

// Wide and tall enough for every column of the dialog's file list, within the
// screen it opens on, with the places of its side bar named in full.
void makeRoomy(QFileDialog* dialog)
{
    QSize size = dialog->sizeHint().expandedTo(QSize(820, 540));
    if (const QScreen* screen = dialog->screen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    dialog->resize(size);
    // Qt's own dialog only; the desktop's native one sizes itself.
    auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
    auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    if (splitter && sidebar && splitter->count() == 2) {
        const int names = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() + 12;
        const int side = std::clamp(names, 120, size.width() / 3);
        splitter->setSizes({side, size.width() - side});
    }
}

// A standard folder that does not exist yet (no music folder in a new home)
// would open its parent with the folder's name typed in as a file name.
QString startFolder(QStandardPaths::StandardLocation folder)
{
    const QString path = QStandardPaths::writableLocation(folder);
    return QFileInfo(path).isDir() ? path : QDir::homePath();
}

// Rejects a dialog when its window closes, so that it is not left alone on the
// screen (a minimised window is hidden by the system: that keeps it).
class ClosesWithWindow : public QObject {
public:
    ClosesWithWindow(QWidget* window, QDialog* dialog) : QObject(dialog), m_dialog(dialog)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous() && m_dialog->isVisible())
            m_dialog->reject();
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* m_dialog;
};

// A file dialog in `folder`, offering `filters` (all files when there are
// none), over `window` when there is one.
QFileDialog* fileDialog(QWidget* window, const QString& title, QStandardPaths::StandardLocation folder,
                        QFileDialog::FileMode mode, QFileDialog::AcceptMode accept,
                        const QList<FileTypeFilter>& filters)
{
    auto* dialog = new QFileDialog(window, title, startFolder(folder));
    dialog->setFileMode(mode);
    dialog->setAcceptMode(accept);
    QStringList names;
    for (const FileTypeFilter& f : filters)
        names << nameFilter(f);
    if (!names.isEmpty())
        dialog->setNameFilters(names);
    makeRoomy(dialog);
    if (window)
        new ClosesWithWindow(window, dialog);
    return dialog;
}

} // namespace

FileSelectorPlugin::FileSelectorPlugin(QWidget* window, QObject* parent) : FileSelector(parent), m_window(window) {}

QCoro::Task<std::optional<QStringList>> FileSelectorPlugin::run(QFileDialog* dialog)
{
    if (m_current) {
        dialog->deleteLater();
        throw FileSelectorError("a file dialog is already open");
    }
    QPointer<QFileDialog> guard(dialog);
    QPointer<FileSelectorPlugin> self(this);
    m_current = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Modal to its window (open() makes it so): the window waits for the answer.
    dialog->open();
    co_await nextSignal(static_cast<QDialog*>(dialog), &QDialog::finished);
    if (self)
        m_current = nullptr;
    if (!guard)
        co_return std::nullopt;
    const bool accepted = dialog->result() == QDialog::Accepted;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (!accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files;
}

QCoro::Task<std::optional<QStringList>> FileSelectorPlugin::openFiles(QString title, QList<FileTypeFilter> filters)
{
    QFileDialog* dialog = fileDialog(m_window, title, QStandardPaths::MusicLocation, QFileDialog::ExistingFiles,
                                     QFileDialog::AcceptOpen, filters);
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> FileSelectorPlugin::openFile(QString title, QList<FileTypeFilter> filters)
{
    QFileDialog* dialog = fileDialog(m_window, title, QStandardPaths::MusicLocation, QFileDialog::ExistingFile,
                                     QFileDialog::AcceptOpen, filters);
    const auto files = co_await run(dialog);
    if (!files || files->isEmpty())
        co_return std::nullopt;
    co_return files->first();
}

QCoro::Task<std::optional<QString>> FileSelectorPlugin::saveFile(QString title, QString suggestedName,
                                                                 QList<FileTypeFilter> filters)
{
    QFileDialog* dialog = fileDialog(m_window, title, QStandardPaths::DownloadLocation, QFileDialog::AnyFile,
                                     QFileDialog::AcceptSave, filters);
    if (!filters.isEmpty() && !filters.first().extensions.isEmpty())
        dialog->setDefaultSuffix(filters.first().extensions.first());
    dialog->selectFile(suggestedName);
    const auto files = co_await run(dialog);
    if (!files)
        co_return std::nullopt;
    co_return files->first();
}

} // namespace vemora::host
