// The real program under Xvfb with the shipped data map: time from process start to the
// debug line "Started", then what it costs while idle with expansion on and an enabled
// window in front: CPU share of one core, wake-ups per second (the context switches of all
// its threads, and apart the voluntary ones, which a busy machine does not add to) and
// resident memory, and the wake-ups and CPU of each thread. Prints
// figures, asserts nothing.
//
//   build/bench/startup_bench
//   build/bench/startup_bench --benchmark_filter=Idle    (the idle figures alone)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// User plus system time of a process or thread from its stat file, in seconds.
double cpu_seconds(const std::filesystem::path& stat) {
  const std::string text = read_file(stat);
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 of the line; the text after the name starts at field 3.
  for (int index = 3; index <= 15 && fields >> field; ++index)
    if (index >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time on a processor from the scheduler's own account, which, unlike the clock-tick
// counts, also sees runs shorter than a tick.
std::optional<double> scheduled_seconds(const std::filesystem::path& schedstat) {
  std::istringstream fields(read_file(schedstat));
  double nanoseconds = 0;
  if (!(fields >> nanoseconds)) return std::nullopt;
  return nanoseconds / 1e9;
}

struct ThreadSample {
  std::string name;
  long switches = 0;  // voluntary plus involuntary: each one is a wake-up of the thread
  long voluntary = 0;  // the thread's own waits; the rest are preemptions by a busy machine
  double cpu = 0;
};

// The process's threads by id.
std::map<long, ThreadSample> sample_threads(pid_t pid) {
  std::map<long, ThreadSample> threads;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    ThreadSample sample;
    sample.name = read_file(task.path() / "comm");
    if (!sample.name.empty() && sample.name.back() == '\n') sample.name.pop_back();
    std::istringstream status(read_file(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      const bool own = line.starts_with("voluntary_ctxt_switches:");
      if (own || line.starts_with("nonvoluntary_ctxt_switches:")) {
        const long count = std::stol(line.substr(line.find(':') + 1));
        sample.switches += count;
        if (own) sample.voluntary += count;
      }
    }
    sample.cpu =
        scheduled_seconds(task.path() / "schedstat").value_or(cpu_seconds(task.path() / "stat"));
    threads[std::stol(task.path().filename().string())] = std::move(sample);
  }
  return threads;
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
    const auto threads_before = sample_threads(run.pid());
    const auto begin = Clock::now();
    std::this_thread::sleep_for(30s);
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const auto threads_after = sample_threads(run.pid());

    // A thread that came during the half-minute counts from zero; one that ended is lost.
    long switches = 0;
    long voluntary = 0;
    double cpu = 0;
    std::printf("%-8s %-16s %12s %12s %12s\n", "thread", "name", "wake-ups/s", "own waits/s",
                "cpu %");
    for (const auto& [tid, after] : threads_after) {
      ThreadSample before;
      if (auto found = threads_before.find(tid); found != threads_before.end())
        before = found->second;
      const long woke = after.switches - before.switches;
      const long waited = after.voluntary - before.voluntary;
      switches += woke;
      voluntary += waited;
      cpu += after.cpu - before.cpu;
      std::printf("%-8ld %-16s %12.2f %12.2f %12.3f\n", tid, after.name.c_str(), woke / wall,
                  waited / wall, 100.0 * (after.cpu - before.cpu) / wall);
    }
    std::fflush(stdout);
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["wakeups_per_second"] = switches / wall;
    state.counters["own_waits_per_second"] = voluntary / wall;
    state.counters["threads"] = static_cast<double>(threads_after.size());
    state.counters["rss_mib"] = status_mib(run.pid(), "VmRSS");
    state.counters["peak_rss_mib"] = status_mib(run.pid(), "VmHWM");
  }
}
BENCHMARK(BM_IdleWithExpansionOn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace brevalink::testing

BENCHMARK_MAIN();
