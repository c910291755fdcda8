#pragma once

#include "features/dubbing/models/mix_models.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vemora {

// The steps of an export on the backend, in their order.
enum class ExportStep { mixing, encoding, uploading, saving };

QString exportStepName(ExportStep step);
std::optional<ExportStep> exportStepFromName(const QString& name);

// Body of an export request.
struct ExportRequest {
    QString ttsId;
    std::optional<QString> bgmId;
    MixParams params;
    QString title;
    std::optional<QString> artist;
    std::optional<QString> draftId;
    std::optional<QString> sourceWorkId;

    bool operator==(const ExportRequest&) const = default;
    // "bgm_id", "artist" and "draft_id" are null when absent; "source_work_id"
    // is left out when absent.
    QJsonObject toJson() const;
    json::OrderedObject toWire() const;
};

struct ExportProgressDetail {
    qint64 loaded = 0;
    qint64 total = 0;

    bool operator==(const ExportProgressDetail&) const = default;
    static ExportProgressDetail fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

struct ExportProgressEvent {
    ExportStep step = ExportStep::mixing;
    int percent = 0;
    QString message;
    std::optional<ExportProgressDetail> detail;

    bool operator==(const ExportProgressEvent&) const = default;
    // Throws JsonFormatError for an unknown step or a missing key.
    static ExportProgressEvent fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

struct ExportDoneEvent {
    QString workId;

    bool operator==(const ExportDoneEvent&) const = default;
    static ExportDoneEvent fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

} // namespace vemora
