// End-to-end expansion under Xvfb: from the last key of a shorthand, sent with XTest, to the
// last key of its 30-character replacement arriving in a window of this process. The real
// hook, typing worker, planner and synthesis do the work in between. In the same run, and
// round for round, the X server's floor: a second connection types the same 30 characters
// with one flush into the same window. Prints both (median, p90) and their ratios.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assets/typing-path.hpp"
#include "assets/window-sensor.hpp"
#include "lib/process-flags.hpp"
#include "lib/windowManager.hpp"
#include "platform/input-hook.hpp"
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

// A focused window that notes when a period key press reaches it. Its connection belongs
// to its reader thread alone: XInitThreads would change how every other connection of the
// process reads, the hook's recording one included.
class TargetWindow {
 public:
  TargetWindow() {
    std::promise<Window> made;
    auto window = made.get_future();
    reader_ = std::thread([this, made = std::move(made)]() mutable { run(made); });
    window_ = window.get();
  }

  ~TargetWindow() {
    stop_ = true;
    reader_.join();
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
  void run(std::promise<Window>& made) {
    Display* display = XOpenDisplay(nullptr);
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 200, 0,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "expansion-target");
    XSelectInput(display, window, KeyPressMask | ExposureMask);
    XMapRaised(display, window);
    XSync(display, False);
    const KeyCode period = XKeysymToKeycode(display, XK_period);
    made.set_value(window);
    while (!stop_) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress && event.xkey.keycode == period) {
          auto now = Clock::now();
          std::lock_guard lock(mutex_);
          arrived_ = now;
          changed_.notify_all();
        }
      }
      // Wake on the connection's socket rather than spinning.
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 20);
    }
    XCloseDisplay(display);
  }

  Window window_ = 0;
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
  void hold_shift(bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_Shift_L), down, CurrentTime);
    XFlush(display_);
  }
  // The whole text (letters, blanks, the period) with one flush.
  void type_at_once(const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (char c : text) {
      const bool upper = c >= 'A' && c <= 'Z';
      KeySym symbol = c == ' ' ? XK_space : c == '.' ? XK_period : static_cast<KeySym>(upper ? c - 'A' + 'a' : c);
      const KeyCode code = XKeysymToKeycode(display_, symbol);
      if (upper) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (upper) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    XFlush(display_);
  }

 private:
  Display* display_;
};

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * (values.size() - 1))];
}

// Desktops of parallel runs can collide at start; another try gets a fresh one.
std::unique_ptr<DesktopSession> start_desktop() {
  for (int attempt = 0;; ++attempt) {
    try {
      return std::make_unique<DesktopSession>();
    } catch (const std::runtime_error&) {
      if (attempt == 2) throw;
    }
  }
}

void BM_ExpansionEndToEnd(benchmark::State& state) {
  debug_output = debug_mode = std::getenv("BENCH_DEBUG") != nullptr;
  auto desktop = start_desktop();
  DesktopSession& session = *desktop;
  EnabledApps apps({std::filesystem::read_symlink("/proc/self/exe").filename().string()});
  load_tree_fixture(std::filesystem::path(BREVALINK_SOURCE_DIR) / "tests/fixtures/typing-tree.json");
  TargetWindow target;
  // Ends the hook and the sensor before the desktop goes away, on every way out.
  struct QuietDesktop {
    ~QuietDesktop() {
      stop_window_sensor();
      wait_until([] { return !sensor_running(); });
      platform::input_hook_facility().get().stop_listening();
    }
  } quiet;
  // The window manager must have taken the window before it can bring it to the front.
  wait_until([] {
    return run_command({"xdotool", "search", "--onlyvisible", "--name", "expansion-target"}).exit_code == 0;
  });
  if (!session.activate(std::to_string(target.id()))) {
    state.SkipWithError("the target window did not come to the front");
    return;
  }
  start_typing_listeners();
  if (!wait_until([] { return app_allowed.load(); })) {
    state.SkipWithError("the target window is not recognised as enabled");
    return;
  }
  Keyboard keyboard;
  // Keys typed before the hook records are lost; a Shift press, which types nothing, shows
  // when it does.
  bool recording = false;
  for (int attempt = 0; attempt < 5 && !recording; ++attempt) {
    keyboard.hold_shift(true);
    recording = wait_until([] { return hook_instance().shift_down(); }, std::chrono::seconds(2));
    keyboard.hold_shift(false);
    recording = recording && wait_until([] { return !hook_instance().shift_down(); });
  }
  if (!recording) {
    state.SkipWithError("the hook does not record");
    return;
  }
  std::vector<double> millis;
  std::vector<double> floor_millis;
  for (auto _ : state) {
    // A foreground change seen by the sensor may reset the record in between: type again.
    bool ready = false;
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
      reset_typed_buffer();
      keyboard.tap(XK_space);
      keyboard.tap(XK_z);
      ready = wait_until([] { return typed_buffer() == " z"; }, std::chrono::seconds(2));
    }
    if (!ready) {
      std::string error = "the hook did not record the shorthand: \"" + typed_buffer() +
                          "\", allowed: " + (app_allowed ? "yes" : "no");
      state.SkipWithError(error.c_str());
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

    // The floor, with expansion off so that nothing but the server and the window work.
    active_flag = false;
    target.expect_period();
    auto floor_start = Clock::now();
    keyboard.type_at_once(replacement);
    auto floor_arrived = target.wait_period(std::chrono::seconds(5));
    active_flag = true;
    if (!floor_arrived) {
      state.SkipWithError("the floor's text did not arrive");
      return;
    }
    floor_millis.push_back(std::chrono::duration<double, std::milli>(*floor_arrived - floor_start).count());
  }
  const double median = percentile(millis, 0.5);
  const double p90 = percentile(millis, 0.9);
  const double floor_median = percentile(floor_millis, 0.5);
  const double floor_p90 = percentile(floor_millis, 0.9);
  state.counters["median_ms"] = median;
  state.counters["p90_ms"] = p90;
  state.counters["floor_median_ms"] = floor_median;
  state.counters["floor_p90_ms"] = floor_p90;
  state.counters["median_ratio"] = median / floor_median;
  state.counters["p90_ratio"] = p90 / floor_p90;
}

BENCHMARK(BM_ExpansionEndToEnd)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
