#pragma once

#include "features/dubbing/models/export_models.h"
#include "features/dubbing/models/mix_models.h"
#include "features/dubbing/models/tts_models.h"
#include "features/speaker/models/speaker.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace vemora {

// One synthesis kept by the backend.
struct TtsResult {
    QString ttsId;
    QList<int> peaks;
    int peaksPerSecond = 0;
    qint64 durationMs = 0;
    QDateTime expiresAt;

    bool operator==(const TtsResult&) const = default;
    static TtsResult fromResponse(const TtsResponse& response);
    QString toString() const;
};

// One analysed background-music track.
struct BgmResult {
    QString bgmId;
    QString bgmUrl;
    QString bgmName;
    QList<int> peaks;
    int peaksPerSecond = 0;
    qint64 durationMs = 0;
    QDateTime expiresAt;

    bool operator==(const BgmResult&) const = default;
    static BgmResult fromResponse(const BgmParseResponse& response, const QString& bgmUrl, const QString& bgmName);
    QString toString() const;
};

// No dubbing is open.
struct DubbingStateInitial {
    bool operator==(const DubbingStateInitial&) const = default;
};

// A dubbing is being edited.
struct DubbingStateEditing {
    std::optional<QString> draftId;
    QString text; // the script in the mark format, never SSML
    std::optional<Speaker> speaker;
    std::optional<TtsResult> ttsResult;
    std::optional<BgmResult> bgmResult;
    std::optional<QString> pendingBgmUrl;
    std::optional<QString> pendingBgmName;
    MixParams mixParams;
    bool isProcessing = false;
    int progress = 0;
    QString progressMessage;

    bool operator==(const DubbingStateEditing&) const = default;
};

// An export runs on the backend.
struct DubbingStateExporting {
    ExportStep step = ExportStep::mixing;
    int percent = 0;
    QString message;
    std::optional<ExportProgressDetail> detail;
    // The export's answer broke off: the works list is being looked at for
    // the work the backend may have saved meanwhile.
    bool confirmingSave = false;

    bool operator==(const DubbingStateExporting&) const = default;
};

// The export ended with a new work.
struct DubbingStateExportCompleted {
    QString workId;

    bool operator==(const DubbingStateExportCompleted&) const = default;
};

// An export was refused before it started, or failed. `previousState` is the
// editing content it started from.
struct DubbingStateError {
    QString message;
    DubbingStateEditing previousState;
    std::optional<QString> errorType; // wire code of the backend's kind, e.g. "quota_exceeded"

    bool operator==(const DubbingStateError&) const = default;
};

using DubbingState = std::variant<DubbingStateInitial, DubbingStateEditing, DubbingStateExporting,
                                  DubbingStateExportCompleted, DubbingStateError>;

// The text form: the variant's name and its fields.
QString toString(const DubbingState& state);

inline const DubbingStateEditing* editingOf(const DubbingState& s) { return std::get_if<DubbingStateEditing>(&s); }

} // namespace vemora
