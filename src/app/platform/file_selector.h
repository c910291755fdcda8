#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

namespace vemora {

// One entry of a dialog's type list, e.g. {"音频", {"mp3", "wav"}}.
struct FileTypeFilter {
    QString label;
    QStringList extensions; // without the dot

    bool operator==(const FileTypeFilter&) const = default;
};

// A failure of the dialog itself (not a cancellation).
class FileSelectorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's dialogs to pick files and to choose where to save one. Every
// call and signal happens on the UI thread; the dialogs never block it.
class FileSelector : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FileSelector() override = default;

    // The picked files' paths, in the order the dialog gives them; none when
    // cancelled. Throws FileSelectorError when the dialog cannot be shown.
    virtual QCoro::Task<std::optional<QStringList>> openFiles(QString title, QList<FileTypeFilter> filters) = 0;
    // The chosen path; none when cancelled. `filters` are offered as the
    // dialog's type list (the first one chosen).
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                         QList<FileTypeFilter> filters) = 0;
};

} // namespace vemora
