// The one way the program ends once it runs: the tray's Close, a signal, the display gone,
// the toolkit's fatal error, the start-up's own exits. The first caller stops what still
// works, then the process ends with the status; every later caller waits for that.
#pragma once

#include <string>

namespace brevalink {

enum class EndCause {
  Close,           // the close confirmation answered Yes
  AutostartOff,    // an autostart launch with auto_start_up off
  StartFailed,     // a start-up step failed
  MainFailed,      // main failed after the UI loop began
  Signal,          // SIGTERM, SIGINT or SIGHUP
  DisplayLost,     // an X connection broke or the toolkit gave up
};

struct EndRequest {
  EndCause cause = EndCause::Close;
  int status = 0;
  std::string detail;  // the signal's name, or what was lost
};

// The debug line that names the cause, "Shutdown: " followed by it.
std::string describe_end(const EndRequest& request);

// In order: the typing worker (the task in flight finishes, the rest is dropped, nothing
// new is taken), the window sensor, the capture, the tray loop and the toasts; then the
// database is let go between two operations and the process ends without running static
// destructors, which other threads may still use. For a lost display a short line goes to
// standard error first. Bounded: a part that does not stop in time is left to the end.
[[noreturn]] void end_program(EndRequest request);

// Shows "Something is not going correctly; please try again." and ends the process with -1.
[[noreturn]] void fail_start(const std::string& step_text);

// Sends SIGTERM, SIGINT and SIGHUP, and the loss of the display, through end_program.
// Called by main before any other thread starts and before any window can be shown.
void watch_program_end();

}  // namespace brevalink
