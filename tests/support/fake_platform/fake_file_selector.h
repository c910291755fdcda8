#pragma once

// File dialogs that answer at once with pre-set answers, and record what was
// asked.

#include "platform/file_selector.h"

namespace vemora::test {

class FakeFileSelector : public FileSelector {
    Q_OBJECT
public:
    using FileSelector::FileSelector;

    QCoro::Task<std::optional<QStringList>> openFiles(QString title, QList<FileTypeFilter> filters) override
    {
        ++openCalls;
        lastTitle = title;
        lastFilters = filters;
        if (failWith)
            throw FileSelectorError(failWith->toStdString());
        // A copy: co_return of a member would move the pre-set answer away.
        std::optional<QStringList> answer = openAnswer;
        co_return answer;
    }

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QList<FileTypeFilter> filters) override
    {
        ++saveCalls;
        lastSaveFilters = filters;
        lastTitle = title;
        lastSuggestedName = suggestedName;
        if (failWith)
            throw FileSelectorError(failWith->toStdString());
        std::optional<QString> answer = saveAnswer;
        co_return answer;
    }

    // The next answers (none = the user cancelled).
    std::optional<QStringList> openAnswer;
    std::optional<QString> saveAnswer;
    std::optional<QString> failWith;

    int openCalls = 0;
    int saveCalls = 0;
    QString lastTitle;
    QList<FileTypeFilter> lastFilters;
    QList<FileTypeFilter> lastSaveFilters;
    QString lastSuggestedName;
};

} // namespace vemora::test
