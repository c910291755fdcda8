#pragma once

#include "features/profile/models/work.h"

namespace vemora {

// How a finished work is reopened in the editor.
enum class DubbingEditMode {
    freeRevision, // adjust only the sound of the exported work, free of charge
    template_,    // a new dubbing made from the work as a template
};

// The editor route's argument for reopening a finished work.
struct DubbingEditEntry {
    Work work;
    DubbingEditMode mode = DubbingEditMode::freeRevision;
};

} // namespace vemora
