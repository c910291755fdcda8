/*
 * Converts export requests, progress events and done events between their structs and JSON. The
 * step names are spelled in one function, which both the writing and the reading of progress
 * events rely on. Requests are built as an ordered object first, and the plain JSON object is
 * derived from it.
 */
#include "features/dubbing/models/export_models.h"

#include "shared/models/json_fields.h"

namespace vemora {

QString exportStepName(ExportStep step)
{
    switch (step) {
    case ExportStep::mixing: return QStringLiteral("mixing");
    case ExportStep::encoding: return QStringLiteral("encoding");
    case ExportStep::uploading: return QStringLiteral("uploading");
    case ExportStep::saving: return QStringLiteral("saving");
    }
    // Reached only for a value outside the enumeration, for which the name is a null string.
    return {};
}

std::optional<ExportStep> exportStepFromName(const QString& name)
{
    // Compares with the names written by exportStepName, so both directions share one spelling. A
    // new step has to be added to this list as well as to the switch, or it could be written but
    // not read back.
    for (ExportStep s : {ExportStep::mixing, ExportStep::encoding, ExportStep::uploading, ExportStep::saving}) {
        if (exportStepName(s) == name)
            return s;
    }
    return std::nullopt;
}

json::OrderedObject ExportRequest::toWire() const
{
    json::OrderedObject o;
    o.add("tts_id", ttsId)
        .add("bgm_id", bgmId)
        .add("params", params.toWire())
        .add("title", title)
        .add("artist", artist)
        .add("draft_id", draftId);
    if (sourceWorkId)
        o.add("source_work_id", *sourceWorkId);
    return o;
}

QJsonObject ExportRequest::toJson() const { return toWire().toJsonObject(); }

ExportProgressDetail ExportProgressDetail::fromJson(const QJsonObject& o)
{
    return {json::requireInt(o, "loaded"), json::requireInt(o, "total")};
}

QJsonObject ExportProgressDetail::toJson() const
{
    return {{QStringLiteral("loaded"), loaded}, {QStringLiteral("total"), total}};
}

ExportProgressEvent ExportProgressEvent::fromJson(const QJsonObject& o)
{
    ExportProgressEvent e;
    const auto step = exportStepFromName(json::requireString(o, "step"));
    // The dereference after this check relies on fail throwing and not returning.
    if (!step)
        json::fail("step", "is not a known export step");
    e.step = *step;
    e.percent = json::requireInt32(o, "percent");
    e.message = json::requireString(o, "message");
    // The detail may be missing, but one that is present must have both of its numbers.
    if (auto d = json::optObject(o, "detail"))
        e.detail = ExportProgressDetail::fromJson(*d);
    return e;
}

QJsonObject ExportProgressEvent::toJson() const
{
    // An absent detail is written as an explicit null, so the key stays in the object.
    return {{QStringLiteral("step"), exportStepName(step)},
            {QStringLiteral("percent"), percent},
            {QStringLiteral("message"), message},
            {QStringLiteral("detail"), detail ? QJsonValue(detail->toJson()) : QJsonValue(QJsonValue::Null)}};
}

ExportDoneEvent ExportDoneEvent::fromJson(const QJsonObject& o) { return {json::requireString(o, "work_id")}; }

QJsonObject ExportDoneEvent::toJson() const { return {{QStringLiteral("work_id"), workId}}; }

} // namespace vemora
