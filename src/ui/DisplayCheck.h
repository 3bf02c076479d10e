// Whether the interface can open its display before Qt is asked to (Qt ends
// the process when it cannot): an X server named by DISPLAY accepts a
// connection, or the compositor socket named by WAYLAND_DISPLAY answers. A
// platform chosen with QT_QPA_PLATFORM that needs no display (offscreen)
// counts as reachable.
//
//   if (kv::ui::displayNamed() && !kv::ui::displayReachable()) { /* run headless */ }
#pragma once

namespace kv::ui {

// DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool displayNamed();
// A connection to the named display can be made now.
bool displayReachable();

}  // namespace kv::ui
