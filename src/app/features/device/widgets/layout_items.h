#pragma once

class QLayout;

namespace vemora {

// Takes every item out of `layout` before a rebuild: its widgets are hidden
// and deleted later. With `unparent` each widget also leaves its parent at
// once, so nothing of the old content is laid out or found again in the same
// pass (the consoles rebuild all their cards on every redraw).
void discardLayoutItems(QLayout* layout, bool unparent = false);

} // namespace vemora
