// The program's end when an X connection breaks, for the backend's own connections.
#pragma once

#include <X11/Xlib.h>

namespace brevalink::platform {

// Sends the connection's end through the handler of watch_display_loss, also when the
// process-wide I/O error handler has been replaced; does nothing before that is set up.
void guard_connection(Display* display);

}  // namespace brevalink::platform
