/*
 * Implements the fork-based UI test runner and desktop queries built on external tools.
 * run_with_ui_loop gives the child's main thread to ui_thread_main and has the parent poll the
 * child until it exits or the limit passes. The window and pixel helpers run xdotool or
 * ImageMagick through run_command and parse the text those tools print.
 */
#include "support/ui_test_helpers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "assets/ui/ui-thread.hpp"
#include "support/desktop_session.hpp"

namespace brevalink::testing {

int run_with_ui_loop(std::function<void()> body, std::chrono::seconds limit) {
  // All stdio buffers are flushed before fork; otherwise pending output would be copied into the
  // child and written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // a killed child still shows its failures
    ui_thread_main([body = std::move(body)] {
      body();
      std::fflush(nullptr);
      // _Exit skips atexit handlers and static destructors copied from the parent and does not
      // flush stdio, hence the flush just before it.
      std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    std::_Exit(3);  // not reached: the first ui_thread_main keeps the thread
  }
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child still runs, and it reaps the child on the poll
  // that first sees it ended.
  const bool ended = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
  if (!ended) {
    kill(child, SIGKILL);
    // The blocking waitpid after SIGKILL reaps the killed child, so no zombie is left behind.
    waitpid(child, &status, 0);
    return -1;
  }
  // A child ended by a signal, such as a crash, also gives -1, the same as a time-out.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> visible_windows(const std::string& window_class) {
  auto result = run_command({"xdotool", "search", "--onlyvisible", "--class", window_class});
  std::vector<std::string> ids;
  std::istringstream lines(result.output);
  // Blank lines are skipped, so when xdotool finds nothing the result is empty.
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

std::string wait_for_window(const std::string& window_class, std::chrono::milliseconds timeout) {
  std::string found;
  wait_until(
      [&] {
        auto ids = visible_windows(window_class);
        // No match, or several, keeps waiting; found is set only when exactly one id is seen, so a
        // time-out leaves it empty.
        if (ids.size() != 1) return false;
        found = ids.front();
        return true;
      },
      timeout);
  return found;
}

std::string window_name(const std::string& id) {
  auto output = run_command({"xdotool", "getwindowname", id}).output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::optional<WindowGeometry> window_geometry(const std::string& id) {
  auto result = run_command({"xdotool", "getwindowgeometry", "--shell", id});
  if (result.exit_code != 0) return std::nullopt;
  WindowGeometry geometry;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // The --shell output has KEY=VALUE lines. For example, "WIDTH=640" sets w to 640, while other
    // keys such as WINDOW are ignored, and a field that never appears stays 0.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") geometry.x = value;
    if (key == "Y") geometry.y = value;
    if (key == "WIDTH") geometry.w = value;
    if (key == "HEIGHT") geometry.h = value;
  }
  return geometry;
}

std::optional<std::array<int, 3>> pixel_at(int x, int y) {
  // For x = 10 and y = 20 the crop is "1x1+10+20", a single pixel of the root window.
  const std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
  auto result = run_command({"/usr/bin/import", "-window", "root", "-crop", crop, "-depth", "8",
                             "txt:-"});
  // "0,0: (255,0,0)  #FF0000  red"
  auto open = result.output.find(": (");
  // Both a failed command and output without the ": (" marker give nothing, rather than a colour
  // parsed from the wrong place.
  if (result.exit_code != 0 || open == std::string::npos) return std::nullopt;
  std::array<int, 3> rgb{};
  if (std::sscanf(result.output.c_str() + open, ": (%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3)
    return std::nullopt;
  return rgb;
}

}  // namespace brevalink::testing
