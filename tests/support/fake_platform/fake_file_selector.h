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
        asked(openCalls, title, filters, lastFilters);
        // A copy: co_return of a member would move the pre-set answer away.
        std::optional<QStringList> answer = openAnswer;
        co_return answer;
    }

    // Answers the first path of openAnswer.
    QCoro::Task<std::optional<QString>> openFile(QString title, QList<FileTypeFilter> filters) override
    {
        asked(openOneCalls, title, filters, lastFilters);
        std::optional<QString> answer;
        if (openAnswer && !openAnswer->isEmpty())
            answer = openAnswer->first();
        co_return answer;
    }

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QList<FileTypeFilter> filters) override
    {
        lastSuggestedName = suggestedName;
        asked(saveCalls, title, filters, lastSaveFilters);
        std::optional<QString> answer = saveAnswer;
        co_return answer;
    }

    // The next answers (none = the user cancelled).
    std::optional<QStringList> openAnswer;
    std::optional<QString> saveAnswer;
    std::optional<QString> failWith;

    int openCalls = 0;
    int openOneCalls = 0; // one-file dialogs
    int saveCalls = 0;
    QString lastTitle;
    QList<FileTypeFilter> lastFilters;
    QList<FileTypeFilter> lastSaveFilters;
    QString lastSuggestedName;

private:
    // Counts a dialog, records what it was asked with, and fails when told to.
    void asked(int& calls, const QString& title, const QList<FileTypeFilter>& filters,
               QList<FileTypeFilter>& filtersSeen)
    {
        ++calls;
        lastTitle = title;
        filtersSeen = filters;
        if (failWith)
            throw FileSelectorError(failWith->toStdString());
    }
};

} // namespace vemora::test
