#pragma once

#include "platform/file_selector.h"
#include "shared/providers/container.h"

namespace vemora {

// The host's file dialogs; without them a stand-in whose every call fails
// with FileSelectorError. Tests override it with a fake.
extern const Provider<FileSelector> fileSelectorProvider;

} // namespace vemora
