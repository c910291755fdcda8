/*
 * Reduces a work or a template's JSON parameters to an audio address, a text and a download file
 * name.
 */
#include "shared/features/share/models/shareable_dubbing.h"

#include "features/profile/models/work.h"
#include "utils/reg_utils.h"

#include <QRegularExpression>

namespace vemora {

QString ShareableDubbing::buildDownloadFileName(const QString& name, const QDateTime& now)
{
    QString cleaned = name;
    cleaned.remove(RegUtils::notName());
    cleaned = cleaned.trimmed();
    // Checked after the cleaning, so a name made only of removed characters, such as "///", also
    // gets the fallback.
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("配音");
    // The name "a/b" gives "ab_", 14 digits of time and ".mp3".
    return cleaned + QLatin1Char('_') + now.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".mp3");
}

ShareableDubbing ShareableDubbing::fromWork(const Work& work)
{
    ShareableDubbing d;
    d.audioUrl = work.param ? work.param->audioUrl.value_or(QString()) : QString();
    d.text = work.textPreview();
    // The placeholder applies to an absent name; one that is present but empty becomes "配音"
    // instead.
    d.fileName = buildDownloadFileName(work.param && work.param->dubbingName ? *work.param->dubbingName
                                                                            : QStringLiteral("未命名"));
    return d;
}

ShareableDubbing ShareableDubbing::fromTemplateParam(const QJsonObject& param, const QString&)
{
    ShareableDubbing d;
    // toString() yields an empty string for a missing key or a value that is not a string.
    d.audioUrl = param.value(QStringLiteral("audio_url")).toString();
    d.text = param.value(QStringLiteral("text")).toString();
    d.fileName = buildDownloadFileName(param.value(QStringLiteral("dubbing_name")).toString());
    return d;
}

} // namespace vemora
