// The program's end when an X connection breaks, for the backend's own connections.
#pragma once

#include <X11/Xlib.h>

namespace brevalink::platform {

// Sends the connection's end through the handler of watch_display_loss, also when the
// process-wide I/O error handler has been replaced; does nothing before that is set up.
void guard_connection(Display* display);

// True once a lost connection has been sent to that handler. A thread that met it stays in
// the program's end for good, so a stop that waits for a loop or a listen to finish does not
// wait from then on: the thread it would wait for may be parked there.
bool display_loss_reported();

}  // namespace brevalink::platform
