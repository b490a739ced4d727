// What the platform tells the program about its end: a signal that asks it to end, and a
// display that is gone (the server ended, or closed one of the program's connections).
#pragma once

#include <string>

namespace brevalink::platform {

// From now on each SIGTERM, SIGINT or SIGHUP calls `on_signal` with its number on a
// thread of its own ("signals"), never inside the signal handler.
void watch_end_signals(void (*on_signal)(int signal_number));

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for another.
std::string signal_name(int signal_number);

// Opens the toolkit's display. From then on an I/O error or a connection closed by the
// server, on any of the program's X connections, and a fatal error of the toolkit call
// `on_lost` with a short text, on the thread that met it. `on_lost` must not return:
// returning would hand the thread back to a connection that is gone.
void watch_display_loss(void (*on_lost)(const char* what));

}  // namespace brevalink::platform
