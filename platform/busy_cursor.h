#pragma once
// The busy cursor over the program's windows, shown while the window's
// thread waits on a slow medium. That wait runs no events, so the cursor is
// set at once rather than through the event queue. Behind a seam, so tests
// see when it is shown.

#include <functional>

namespace platform {

void ShowBusyCursor(bool busy);

using BusyCursorHandler = std::function<void(bool busy)>;
// Replaces the real cursor; an empty handler restores it. Returns the previous one.
BusyCursorHandler SetBusyCursorHandler(BusyCursorHandler handler);

}  // namespace platform
