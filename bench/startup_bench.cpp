// The real program under Xvfb with the shipped data map: time from process start to the
// debug line "Started", then the CPU it uses while idle with expansion on and its resident
// memory. Prints figures, asserts nothing.
//
//   build/bench/startup_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

using Clock = std::chrono::steady_clock;

DesktopSession& desktop() {
  static std::unique_ptr<DesktopSession> session =
      open_desktop({.notifications = true, .tray = true});
  return *session;
}

// User plus system time of the process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 of the line; the text after the name starts at field 3.
  for (int index = 3; index <= 15 && fields >> field; ++index)
    if (index >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A value of /proc/PID/status in MiB ("VmRSS", "VmHWM").
double status_mib(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1)) / 1024.0;
  }
  return 0;
}

void BM_ProcessStartToStarted(benchmark::State& state) {
  desktop();
  for (auto _ : state) {
    ProgramFolders folders;
    const auto begin = Clock::now();
    ProgramRun run(folders, {"--debug"}, Console::Terminal);
    while (run.output().find("Started\n") == std::string::npos) {
      if (Clock::now() - begin > 20s || !run.running()) {
        state.SkipWithError("the program did not start");
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
}
BENCHMARK(BM_ProcessStartToStarted)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleWithExpansionOn(benchmark::State& state) {
  DesktopSession& session = desktop();
  for (auto _ : state) {
    ProgramFolders folders;
    folders.write_tables({{"xterm", "XTerm", true}}, {});
    const auto typed = folders.scratch() / "typed.txt";
    std::string target = start_raw_text_target(session, typed);
    ProgramRun run(folders, {"--debug"}, Console::Terminal);
    if (!run.wait_for_output("BrevaLink Activated\n", 20s)) {
      state.SkipWithError("expansion did not come on");
      return;
    }
    session.activate(target);
    // Settle, then measure a quiet half-minute with an enabled client in front.
    std::this_thread::sleep_for(2s);
    const double cpu_before = cpu_seconds(run.pid());
    const auto begin = Clock::now();
    std::this_thread::sleep_for(30s);
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu = cpu_seconds(run.pid()) - cpu_before;
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["rss_mib"] = status_mib(run.pid(), "VmRSS");
    state.counters["peak_rss_mib"] = status_mib(run.pid(), "VmHWM");
  }
}
BENCHMARK(BM_IdleWithExpansionOn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace brevalink::testing

BENCHMARK_MAIN();
