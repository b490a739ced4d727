// Typing fast after shorthands: lines of words and shorthands (short and long replacements)
// typed with `xdotool type --delay D` into a raw target (`cat > file` in xterm) at several
// delays between keys; prints the share of lines that arrived wrong at each delay. The real
// hook, typing worker, planner and synthesis run in this process.
//   BENCH_LINES   lines per delay (default 1000)
//   BENCH_DELAYS  comma-separated delays in ms (default 20,10,5,2,0)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/typing-path.hpp"
#include "assets/typing-worker.hpp"
#include "assets/window-sensor.hpp"
#include "lib/process-flags.hpp"
#include "lib/windowManager.hpp"
#include "platform/input-hook.hpp"
#include "platform/input-synthesis.hpp"
#include "support/desktop_session.hpp"
#include "support/enabled_apps.hpp"
#include "support/store_fixture.hpp"
#include "support/typing_lines.hpp"
#include "support/typing_listeners.hpp"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace brevalink;
using namespace brevalink::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_lines(const fs::path& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (char c; in.get(c);) n += c == '\n';
  return n;
}

// Keys of the bench itself, sent on a connection of its own.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() { XCloseDisplay(display_); }
  void send(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// Returns once the hook has dispatched every key recorded before it: a Shift press and
// release, which type nothing, come back after them.
bool hook_caught_up(Keyboard& keyboard) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    keyboard.send(XK_Shift_L, true);
    bool seen = wait_until([] { return hook_instance().shift_down(); }, 2s);
    keyboard.send(XK_Shift_L, false);
    if (seen && wait_until([] { return !hook_instance().shift_down(); }, 2s)) return true;
  }
  return false;
}

bool drain_typing_worker() {
  std::promise<void> done;
  auto future = done.get_future();
  typing_worker().submit([&] { done.set_value(); });
  return future.wait_for(20s) == std::future_status::ready;
}

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoul(value, nullptr, 10) : fallback;
}

std::vector<int> env_delays() {
  const char* value = std::getenv("BENCH_DELAYS");
  std::string text = value ? value : "20,10,5,2,0";
  std::vector<int> delays;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) delays.push_back(std::stoi(item));
  return delays;
}

struct Desktop {
  std::unique_ptr<DesktopSession> session;
  std::unique_ptr<TempFolder> folder;
  std::unique_ptr<EnabledApps> apps;
  std::unique_ptr<Keyboard> keyboard;
};

std::unique_ptr<Desktop> start_desktop() {
  auto d = std::make_unique<Desktop>();
  for (int attempt = 0; !d->session; ++attempt) {
    try {
      d->session = std::make_unique<DesktopSession>();
    } catch (const std::runtime_error&) {
      if (attempt == 2) throw;
    }
  }
  d->folder = std::make_unique<TempFolder>();
  d->apps = std::make_unique<EnabledApps>(std::vector<std::string>{"xterm"});
  d->keyboard = std::make_unique<Keyboard>();
  load_typing_lines_tree();
  return d;
}

void BM_TypingBurst(benchmark::State& state, Desktop* desktop, int delay) {
  Desktop& d = *desktop;
  const std::size_t count = env_count("BENCH_LINES", 1000);
  const auto lines = typing_lines(count, 13 + static_cast<std::uint32_t>(delay));
  const fs::path file = d.folder->path() / ("lines-" + std::to_string(delay) + ".txt");
  const std::string window = d.session->start_text_target(file);
  const std::uint32_t pid = static_cast<std::uint32_t>(std::stoul(run_command({"xdotool", "getwindowpid", window}).output));
  start_typing_listeners();
  if (!wait_until([&] { return app_allowed && last_foreground_pid() == pid; }) || !hook_caught_up(*d.keyboard)) {
    state.SkipWithError("the target is not in front or the hook does not record");
    return;
  }
  std::size_t wrong = 0;
  std::size_t shown = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      reset_typed_buffer();
      d.session->xdotool({"type", "--delay", std::to_string(delay), lines[i].typed});
      // A marker rather than a key: a Shift pressed while the last replacement goes out
      // would change its letters.
      platform::input_synthesis().get().wait_until_captured();
      if (!drain_typing_worker()) {
        state.SkipWithError("the hook or the worker stopped");
        return;
      }
      d.keyboard->send(XK_Return, true);
      d.keyboard->send(XK_Return, false);
      if (!wait_until([&] { return count_lines(file) > i; }, 10s)) {
        state.SkipWithError("a line did not arrive");
        return;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto arrived = read_lines(file);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < arrived.size() && arrived[i] == lines[i].expected) continue;
    ++wrong;
    if (shown++ < 3)
      std::fprintf(stderr, "delay %d ms, line %zu\n  typed:    %s\n  expected: %s\n  arrived:  %s\n", delay, i,
                   lines[i].typed.c_str(), lines[i].expected.c_str(), i < arrived.size() ? arrived[i].c_str() : "");
  }
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["wrong"] = static_cast<double>(wrong);
  state.counters["wrong_share"] = static_cast<double>(wrong) / static_cast<double>(lines.size());
  state.counters["seconds"] = seconds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto desktop = start_desktop();
  for (int delay : env_delays()) {
    benchmark::RegisterBenchmark(("BM_TypingBurst/delay_ms:" + std::to_string(delay)).c_str(), BM_TypingBurst, desktop.get(), delay)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  // Nothing may still talk to the desktop when it goes away.
  stop_window_sensor();
  wait_until([] { return !sensor_running(); });
  platform::input_hook_facility().get().stop_listening();
  desktop.reset();
  benchmark::Shutdown();
  return 0;
}
