#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace vemora {

struct Work;

// What a download or a share needs of a work or a template.
struct ShareableDubbing {
    QString audioUrl; // empty when there is none
    QString text;
    QString fileName;

    bool operator==(const ShareableDubbing&) const = default;

    static ShareableDubbing fromWork(const Work& work);
    // From a template's parameter map (its JSON form); `id` takes no part.
    static ShareableDubbing fromTemplateParam(const QJsonObject& param, const QString& id = {});

    // The name without any character but CJK ideographs, ASCII letters and
    // digits ("配音" when nothing is left), "_", the local time as
    // yyyyMMddHHmmss and ".mp3". Never holds a path separator.
    static QString buildDownloadFileName(const QString& name, const QDateTime& now = QDateTime::currentDateTime());
};

} // namespace vemora
