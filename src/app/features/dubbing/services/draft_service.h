#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "features/profile/models/draft_param.h"
#include "shared/core/change_outcome.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vemora {

// How a draft save ended.
struct DraftSaveResult {
    ChangeOutcome outcome = ChangeOutcome::failed;
    // The draft written (or found written), when its id is known.
    std::optional<QString> draftId;
    // A new draft whose answer was lost and which was not found: it may
    // exist, so the next save looks for it before making another.
    std::optional<DraftParam> unconfirmed;
};

// Keeps the dubbing being edited on the server as a draft.
class DraftService {
public:
    explicit DraftService(Container& container) : m_container(container) {}

    // Creates the draft, or updates it when `draftId` is given; true on
    // success. An empty script sends nothing and answers false. `from` is
    // the editing state to keep when the dubbing state holds none (an export
    // runs or has ended); without it the current state is read.
    QCoro::Task<bool> save(QString text, std::optional<QString> draftId = {},
                           std::optional<DubbingStateEditing> from = {});
    // The same save, saying what is known when its answer is lost: the
    // drafts list then tells whether the draft was made (or updated).
    // `unconfirmed` is an earlier new draft of unknown outcome: when the
    // list has it, this save updates it instead of making another; when the
    // list cannot be read, nothing is sent.
    QCoro::Task<DraftSaveResult> saveChecked(QString text, std::optional<QString> draftId = {},
                                             std::optional<DubbingStateEditing> from = {},
                                             std::optional<DraftParam> unconfirmed = {});
    // Sends the dubbing as a new record of status "unsaved"; failures are only logged.
    QCoro::Task<> saveUnsaved(QString text, std::optional<DubbingStateEditing> from = {});
    // The draft body from `from` (or else the current dubbing state) and the script as typed.
    DraftParam buildDraftParam(const QString& text, const DubbingStateEditing* from = nullptr) const;

private:
    Container& m_container;
};

extern const Provider<DraftService> draftServiceProvider;

} // namespace vemora
