#include "support/ui_test_helpers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "assets/ui/ui-thread.hpp"
#include "support/desktop_session.hpp"

namespace brevalink::testing {

int run_with_ui_loop(std::function<void()> body, std::chrono::seconds limit) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    ui_thread_main([body = std::move(body)] {
      body();
      std::fflush(nullptr);
      std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    std::_Exit(3);  // not reached: the first ui_thread_main keeps the thread
  }
  int status = 0;
  const bool ended = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace brevalink::testing
