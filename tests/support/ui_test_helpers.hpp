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

#include <chrono>
#include <functional>

namespace brevalink::testing {

// The child's exit code, or -1 when it did not end within `limit` (it is killed then).
int run_with_ui_loop(std::function<void()> body,
                     std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace brevalink::testing
