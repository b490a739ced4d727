// Running the UI loop in a test. ui_thread_main takes over the calling thread for good, so
// the test forks: the child runs the UI loop on its main thread and `body` on the work
// thread, then exits with 0 when `body` recorded no gtest failure (its failures are printed
// by the child). Make a DesktopSession first when the body needs a display; the child
// inherits DISPLAY and may use the session's helpers, but only the parent stops it.
//
//   EXPECT_EQ(run_with_ui_loop([] {
//     EXPECT_TRUE(brevalink::ask_confirmation("Title", "Sure?").has_value());
//   }), 0);
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brevalink::testing {

// The child's exit code, or -1 when it did not end within `limit` (it is killed then).
int run_with_ui_loop(std::function<void()> body,
                     std::chrono::seconds limit = std::chrono::seconds(120));

// Desktop queries (xdotool and ImageMagick), for tests that look at the program's windows.
// Ids of the shown windows whose WM_CLASS matches (windows set xclass() for this).
std::vector<std::string> visible_windows(const std::string& window_class);
// Waits until exactly one such window is shown; gives its id or an empty text.
std::string wait_for_window(const std::string& window_class,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
std::string window_name(const std::string& id);
struct WindowGeometry {
  int x = 0, y = 0, w = 0, h = 0;
};
std::optional<WindowGeometry> window_geometry(const std::string& id);
// The screen's colour at (x, y), as red, green, blue.
std::optional<std::array<int, 3>> pixel_at(int x, int y);

}  // namespace brevalink::testing
