#pragma once

namespace vemora {
// Registers the compiled-in assets (images, icons); safe to call more than once.
void initAppResources();
} // namespace vemora
