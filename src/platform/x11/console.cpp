/*
 * Gives the terminal console: whether stdout is a terminal, moving the standard streams onto
 * /dev/null, and ignoring SIGPIPE.
 */
#include "platform/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace brevalink::platform {

namespace {

class TerminalConsole final : public Console {
 public:
  bool shared() override { return isatty(STDOUT_FILENO) == 1; }

  void release() override {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) return;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
    // The null descriptor is closed only when it is above the standard three; if it landed on one
    // of them, it now serves as that stream.
    if (null > STDERR_FILENO) close(null);
  }

  void ignore_broken_pipe() override { signal(SIGPIPE, SIG_IGN); }
};

}  // namespace

Provider<Console>& console_provider() {
  static Provider<Console> provider([]() -> std::unique_ptr<Console> {
    return std::make_unique<TerminalConsole>();
  });
  return provider;
}

}  // namespace brevalink::platform
