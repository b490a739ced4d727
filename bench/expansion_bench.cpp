// End-to-end expansion under Xvfb: from the last key of a shorthand, sent with XTest, to the
// last key of its 30-character replacement arriving in a window of this process. The real
// hook, typing worker, planner and synthesis do the work in between.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "assets/typing-path.hpp"
#include "lib/windowManager.hpp"
#include "main/process-flags.hpp"
#include "support/desktop_session.hpp"
#include "support/enabled_apps.hpp"
#include "support/typing_listeners.hpp"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace brevalink;
using namespace brevalink::testing;

// " zq" -> " Please find the attached file.": 30 characters typed after two Backspaces.
constexpr const char* replacement = " Please find the attached file.";

// A focused window that notes when a period key press reaches it.
class TargetWindow {
 public:
  TargetWindow() {
    XInitThreads();
    display_ = XOpenDisplay(nullptr);
    int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 400, 200, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    XStoreName(display_, window_, "expansion-target");
    XSelectInput(display_, window_, KeyPressMask | ExposureMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    period_ = XKeysymToKeycode(display_, XK_period);
    reader_ = std::thread([this] { read_events(); });
  }

  ~TargetWindow() {
    stop_ = true;
    reader_.join();
    XCloseDisplay(display_);
  }

  Window id() const { return window_; }

  void expect_period() {
    std::lock_guard lock(mutex_);
    arrived_.reset();
  }

  std::optional<Clock::time_point> wait_period(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return arrived_.has_value(); });
    return arrived_;
  }

 private:
  void read_events() {
    while (!stop_) {
      XLockDisplay(display_);
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress && event.xkey.keycode == period_) {
          auto now = Clock::now();
          std::lock_guard lock(mutex_);
          arrived_ = now;
          changed_.notify_all();
        }
      }
      XUnlockDisplay(display_);
      // Wake on the connection's socket rather than spinning.
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(ConnectionNumber(display_), &fds);
      timeval wait{0, 20000};
      select(ConnectionNumber(display_) + 1, &fds, nullptr, nullptr, &wait);
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  KeyCode period_ = 0;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> arrived_;
};

// The bench's own keyboard: XTest on a connection of its own.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() { XCloseDisplay(display_); }
  void tap(KeySym symbol) {
    KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * (values.size() - 1))];
}

void BM_ExpansionEndToEnd(benchmark::State& state) {
  DesktopSession session;
  EnabledApps apps({std::filesystem::read_symlink("/proc/self/exe").filename().string()});
  load_tree_fixture(std::filesystem::path(BREVALINK_SOURCE_DIR) / "tests/fixtures/typing-tree.json");
  TargetWindow target;
  session.activate(std::to_string(target.id()));
  start_typing_listeners();
  if (!wait_until([] { return app_allowed.load(); })) {
    state.SkipWithError("the target window is not recognised as enabled");
    return;
  }
  Keyboard keyboard;
  std::vector<double> millis;
  for (auto _ : state) {
    reset_typed_buffer();
    keyboard.tap(XK_space);
    keyboard.tap(XK_z);
    if (!wait_until([] { return typed_buffer() == " z"; })) {
      state.SkipWithError("the hook did not record the shorthand");
      return;
    }
    target.expect_period();
    auto start = Clock::now();
    keyboard.tap(XK_q);
    auto arrived = target.wait_period(std::chrono::seconds(5));
    if (!arrived) {
      state.SkipWithError("the replacement did not arrive");
      return;
    }
    std::chrono::duration<double, std::milli> elapsed = *arrived - start;
    state.SetIterationTime(elapsed.count() / 1000.0);
    millis.push_back(elapsed.count());
    if (typed_buffer() != replacement) {
      state.SkipWithError("unexpected record after the expansion");
      return;
    }
  }
  state.counters["median_ms"] = percentile(millis, 0.5);
  state.counters["p90_ms"] = percentile(millis, 0.9);
}

BENCHMARK(BM_ExpansionEndToEnd)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
