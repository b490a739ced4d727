#include "main/program-end.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "assets/store/settings-store.hpp"
#include "assets/typing-worker.hpp"
#include "assets/window-sensor.hpp"
#include "assets/ui/message-dialog.hpp"
#include "lib/MouseKeyboardHook.V2.hpp"
#include "lib/process-flags.hpp"
#include "platform/program-end.hpp"
#include "platform/toast.hpp"
#include "platform/tray.hpp"

namespace brevalink {

namespace {

using namespace std::chrono_literals;

std::atomic<bool> end_begun{false};
// Set on the thread that ends the process: a broken connection met there while it stops
// the rest ends the process at once.
thread_local bool ending_here = false;
std::atomic<int> end_status{0};

[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(1h);
}

// Without static destructors: other threads may still use the process-wide values.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void finish() {
  (void)close_database_for_end(2s);
  end_process(end_status.load());
}

void wait_for_sensor_end(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (sensor_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
}

void on_end_signal(int signal_number) {
  end_program({EndCause::Signal, 128 + signal_number, platform::signal_name(signal_number)});
}

[[noreturn]] void on_display_lost(const char* what) {
  end_program({EndCause::DisplayLost, 1, what});
}

}  // namespace

std::string describe_end(const EndRequest& request) {
  switch (request.cause) {
    case EndCause::Close: return "Shutdown: Close";
    case EndCause::AutostartOff: return "Shutdown: autostart disabled";
    case EndCause::StartFailed: return "Shutdown: start-up failed";
    case EndCause::MainFailed: return "Shutdown: main failed";
    case EndCause::Signal: return "Shutdown: " + request.detail;
    case EndCause::DisplayLost: return "Shutdown: display lost";
  }
  return "Shutdown";
}

void end_program(EndRequest request) {
  if (ending_here) finish();
  if (end_begun.exchange(true)) wait_for_the_end();
  ending_here = true;
  end_status = request.status;
  debug_print(describe_end(request));
  const bool display_lost = request.cause == EndCause::DisplayLost;
  if (display_lost) {
    std::fputs(fmt::format("BrevaLink: {}\n", request.detail).c_str(), stderr);
    std::fflush(stderr);
  }

  // A worker that meets the lost display inside its task never comes back from it.
  (void)typing_worker().stop(display_lost ? 1s : 10s);
  stop_window_sensor();
  wait_for_sensor_end(2s);
  stop_hook();
  if (auto* tray = platform::tray_facility_provider().made()) tray->stop_event_loop(2s);
  if (auto* toasts = platform::toasts_provider().made()) toasts->stop(1s);
  finish();
}

void fail_start(const std::string& step_text) {
  debug_printf("Error happened: {}", step_text);
  show_message(ResponseKind::Error, "Something is not going correctly; please try again.");
  end_program({EndCause::StartFailed, -1, step_text});
}

void watch_program_end() {
  platform::keep_bus_from_autolaunching();
  platform::watch_end_signals(on_end_signal);
  platform::watch_display_loss(on_display_lost);
}

}  // namespace brevalink
