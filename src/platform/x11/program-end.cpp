#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <thread>

#include "platform/program-end.hpp"
#include "platform/thread-name.hpp"
#include "platform/x11/display-loss.hpp"

namespace brevalink::platform {

namespace {

std::atomic<void (*)(const char*)> display_lost{nullptr};
std::atomic<bool> loss_reported{false};
int signal_pipe_write = -1;

constexpr const char* kConnectionLost = "the connection to the X display was lost";

[[noreturn]] void report_lost(const char* what) {
  if (auto* handler = display_lost.load()) {
    loss_reported = true;
    handler(what);
  }
  // Not set up: as Xlib would end without a handler.
  std::_Exit(1);
}

int on_io_error(Display*) { report_lost(kConnectionLost); }

void on_io_error_exit(Display*, void*) { report_lost(kConnectionLost); }

void on_toolkit_fatal(const char* format, ...) {
  char text[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  // The toolkit's own I/O error handler comes here too.
  report_lost(std::string_view(text) == "X I/O error" ? kConnectionLost : text);
}

// Only async-signal-safe calls: the number goes down a pipe to the watching thread.
void on_end_signal(int signal_number) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal_number);
  (void)!write(signal_pipe_write, &number, 1);
  errno = saved;
}

}  // namespace

void watch_end_signals(void (*on_signal)(int signal_number)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  signal_pipe_write = fds[1];
  std::thread([read_end = fds[0], on_signal] {
    name_this_thread("signals");
    for (;;) {
      unsigned char number = 0;
      const ssize_t got = read(read_end, &number, 1);
      if (got == 1) on_signal(number);
      if (got < 0 && errno != EINTR) return;
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal_number);
  }
}

void watch_display_loss(void (*on_lost)(const char* what)) {
  display_lost = on_lost;
  // The toolkit puts its own process-wide handler in place when it opens its display;
  // that handler ends through Fl::fatal, which is ours.
  Fl::fatal = on_toolkit_fatal;
  XSetIOErrorHandler(on_io_error);
}

void guard_connection(Display* display) {
  if (!display || !display_lost.load()) return;
  XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
}

bool display_loss_reported() { return loss_reported.load(); }

}  // namespace brevalink::platform
