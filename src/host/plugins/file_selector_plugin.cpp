#include "file_selector_plugin.h"

#include "utils/next_signal.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace vemora::host {

QString nameFilter(const FileTypeFilter& filter)
{
    QStringList patterns;
    for (const QString& ext : filter.extensions)
        patterns << QStringLiteral("*.") + ext;
    return QStringLiteral("%1 (%2)").arg(filter.label, patterns.join(QLatin1Char(' ')));
}

namespace {

// A file dialog in `folder`, offering `filters` (all files when there are none).
QFileDialog* fileDialog(const QString& title, QStandardPaths::StandardLocation folder, QFileDialog::FileMode mode,
                        QFileDialog::AcceptMode accept, const QList<FileTypeFilter>& filters)
{
    auto* dialog = new QFileDialog(nullptr, title, QStandardPaths::writableLocation(folder));
    dialog->setFileMode(mode);
    dialog->setAcceptMode(accept);
    QStringList names;
    for (const FileTypeFilter& f : filters)
        names << nameFilter(f);
    if (!names.isEmpty())
        dialog->setNameFilters(names);
    return dialog;
}

} // namespace

QCoro::Task<std::optional<QStringList>> FileSelectorPlugin::run(QFileDialog* dialog)
{
    if (m_current) {
        dialog->deleteLater();
        throw FileSelectorError("a file dialog is already open");
    }
    QPointer<QFileDialog> guard(dialog);
    QPointer<FileSelectorPlugin> self(this);
    m_current = dialog;
    // No parent: a parent window going away would take the dialog with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowModality(Qt::ApplicationModal);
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
    QFileDialog* dialog = fileDialog(title, QStandardPaths::MusicLocation, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen,
                                     filters);
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> FileSelectorPlugin::openFile(QString title, QList<FileTypeFilter> filters)
{
    QFileDialog* dialog = fileDialog(title, QStandardPaths::MusicLocation, QFileDialog::ExistingFile, QFileDialog::AcceptOpen,
                                     filters);
    const auto files = co_await run(dialog);
    if (!files || files->isEmpty())
        co_return std::nullopt;
    co_return files->first();
}

QCoro::Task<std::optional<QString>> FileSelectorPlugin::saveFile(QString title, QString suggestedName,
                                                                 QList<FileTypeFilter> filters)
{
    QFileDialog* dialog = fileDialog(title, QStandardPaths::DownloadLocation, QFileDialog::AnyFile, QFileDialog::AcceptSave,
                                     filters);
    if (!filters.isEmpty() && !filters.first().extensions.isEmpty())
        dialog->setDefaultSuffix(filters.first().extensions.first());
    dialog->selectFile(suggestedName);
    const auto files = co_await run(dialog);
    if (!files)
        co_return std::nullopt;
    co_return files->first();
}

} // namespace vemora::host
