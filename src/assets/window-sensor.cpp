#include "assets/window-sensor.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "assets/store/settings-cache.hpp"
#include "assets/typing-path.hpp"
#include "lib/process-flags.hpp"
#include "lib/windowManager.hpp"
#include "platform/foreground.hpp"
#include "platform/thread-name.hpp"

namespace brevalink {

namespace {

// Each flag has its own mutex; whoever needs both takes keep_running's first.
struct GuardedFlag {
  std::mutex mutex;
  bool value = false;
};

GuardedFlag& keep_running_flag() {
  static GuardedFlag flag;
  return flag;
}

GuardedFlag& running_flag() {
  static GuardedFlag flag;
  return flag;
}

void set_running(bool value) {
  std::lock_guard lock(running_flag().mutex);
  running_flag().value = value;
}

}  // namespace

bool check_foreground_app() { return check_foreground_app(*active_apps(), &reset_typed_buffer); }

bool sensor_keep_running() {
  std::lock_guard lock(keep_running_flag().mutex);
  return keep_running_flag().value;
}

bool sensor_running() {
  std::lock_guard lock(running_flag().mutex);
  return running_flag().value;
}

void start_window_sensor() {
  std::lock_guard keep_lock(keep_running_flag().mutex);
  // A sensor that was told to stop but has not reached its next pass yet reads this
  // before it ends, so it simply goes on.
  keep_running_flag().value = true;
  if (sensor_running()) {
    engine_debug_printf("Window sensor already running");
    return;
  }
  engine_debug_printf("Running Window Sensor");
  // Marked here, not by the new thread, so that a second start right away sees it.
  set_running(true);
  try {
    std::thread(run_window_sensor).detach();
  } catch (const std::system_error&) {
    set_running(false);
  }
}

void stop_window_sensor() {
  std::lock_guard keep_lock(keep_running_flag().mutex);
  // A stop that finds no sensor started or still ending (the program ends before expansion
  // was switched on, or after it was switched off) closes nothing and says nothing.
  const bool ran = keep_running_flag().value || sensor_running();
  keep_running_flag().value = false;
  if (ran) engine_debug_printf("Window sensor closed");
  platform::foreground().get().wake();
}

void run_window_sensor() {
  platform::name_this_thread("window-sensor");
  set_running(true);
  for (;;) {
    {
      // The running flag falls under the keep-running lock, so a start either sees this
      // thread alive before its last look or sees it gone.
      std::lock_guard keep_lock(keep_running_flag().mutex);
      if (!keep_running_flag().value) {
        set_running(false);
        return;
      }
    }
    app_allowed = check_foreground_app();
    // A second between checks, cut short when the focus moves: keys typed right after a
    // switch by keyboard must meet the new window's answer. A stop ends the wait at once,
    // and the pass after it ends the thread.
    platform::foreground().get().wait_for_change(std::chrono::seconds(1));
  }
}

}  // namespace brevalink
