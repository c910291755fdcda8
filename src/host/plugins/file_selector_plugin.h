#pragma once

#include "platform/file_selector.h"

#include <QPointer>

#include <QFileDialog>

namespace vemora::host {

// File dialogs on QFileDialog, opened with open() (no nested event loop) and
// awaited until they finish. Given a window, they open over it, modal to it,
// and are cancelled when it closes.
class FileSelectorPlugin : public FileSelector {
    Q_OBJECT
public:
    explicit FileSelectorPlugin(QWidget* window = nullptr, QObject* parent = nullptr);

    QCoro::Task<std::optional<QStringList>> openFiles(QString title, QList<FileTypeFilter> filters) override;
    QCoro::Task<std::optional<QString>> openFile(QString title, QList<FileTypeFilter> filters) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                 QList<FileTypeFilter> filters) override;

    // The dialog now open, if any (tests answer it).
    QFileDialog* currentDialog() const { return m_current; }

private:
    QCoro::Task<std::optional<QStringList>> run(QFileDialog* dialog);

    QPointer<QWidget> m_window;
    QPointer<QFileDialog> m_current;
};

// "音频 (*.mp3 *.wav)"
QString nameFilter(const FileTypeFilter& filter);

} // namespace vemora::host
