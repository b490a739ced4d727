#include "platform/x11/detached-spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace brevalink::platform {

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// A started program keeps nothing of this process's signal state (the ignored SIGPIPE,
// a mask some thread set) and lives in a session of its own, so a signal to the
// program's process group or terminal never reaches it.
int make_independent(posix_spawnattr_t& attributes) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&attributes, &all); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(&attributes, &none); rc != 0) return rc;
  return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
}

// The environment without the program's own settings: the access token among them must
// not reach an installer or a browser.
std::vector<char*> inherited_environment(std::string_view withheld_prefix) {
  std::vector<char*> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (withheld_prefix.empty() || !std::string_view(*entry).starts_with(withheld_prefix)) kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

// Both ends close-on-exec: a successful start closes the write end, a failed one writes
// its errno there first.
struct StartReport {
  int read_end = -1;
  int write_end = -1;
  StartReport() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  ~StartReport() {
    close_write();
    if (read_end >= 0) ::close(read_end);
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  StartReport(const StartReport&) = delete;
  StartReport& operator=(const StartReport&) = delete;
};

// Every descriptor from `low` on, but for the two kept ones.
void close_all_but(int low, int keep_a, int keep_b) {
  const int first = keep_a < keep_b ? keep_a : keep_b;
  const int second = keep_a < keep_b ? keep_b : keep_a;
  auto close_span = [](int from, int to) {
    if (from > to) return;
    if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
    for (int fd = from; fd <= to && fd < 65536; ++fd) ::close(fd);
  };
  close_span(low, first - 1);
  close_span(first + 1, second - 1);
  struct rlimit limit {};
  const int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                       ? static_cast<int>(limit.rlim_cur) - 1
                       : INT_MAX;
  close_span(second + 1, last);
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_program(int program_fd, int report_fd, char* const argv[], char* const envp[]) {
  // Above the standard three, so that setting those up cannot close them.
  const int program = ::fcntl(program_fd, F_DUPFD_CLOEXEC, 3);
  const int report = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
  int error = 0;
  if (program < 0 || report < 0) error = errno;
  if (error == 0 && ::setsid() < 0) error = errno;
  if (error == 0) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) error = errno;
    for (int fd = 0; error == 0 && fd <= 2; ++fd)
      if (null != fd && ::dup2(null, fd) < 0) error = errno;
    close_all_but(3, program, report);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  if (error == 0) {
    ::fexecve(program, argv, envp);
    // A script's interpreter opens it again through /dev/fd: that needs the descriptor to
    // stay open across the start, so it is kept for a script only.
    if (errno == ENOENT && ::fcntl(program, F_SETFD, 0) == 0) ::fexecve(program, argv, envp);
    error = errno;
  }
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Holds every signal off while the child is made, so that no handler of this process runs
// in the child before it has put them back to their defaults.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                ProgramLookup lookup, std::string_view withheld_prefix) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  FileActions files;
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&files.actions, fd, "/dev/null",
                                     fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Nothing else of this process reaches the child: not the toolkit's wake-up pipe, not
  // the lock file, not a connection that a library left without close-on-exec.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3); rc != 0)
    return std::unexpected(std::string(std::strerror(rc)));
  SpawnAttributes attributes;
  if (int rc = make_independent(attributes.attributes); rc != 0)
    return std::unexpected(std::string(std::strerror(rc)));
  std::vector<char*> args = argument_vector(argv);
  std::vector<char*> environment = inherited_environment(withheld_prefix);
  pid_t pid = -1;
  int rc = lookup == ProgramLookup::SearchPath
               ? posix_spawnp(&pid, args[0], &files.actions, &attributes.attributes, args.data(), environment.data())
               : posix_spawn(&pid, args[0], &files.actions, &attributes.attributes, args.data(), environment.data());
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  reap_in_background(pid);
  return {};
}

std::expected<void, std::string> spawn_detached_file(int program_fd, const std::vector<std::string>& argv,
                                                     std::string_view withheld_prefix) {
  if (argv.empty() || program_fd < 0) return std::unexpected(std::string("no program"));
  // Made before the fork: the child may not allocate.
  std::vector<char*> args = argument_vector(argv);
  std::vector<char*> environment = inherited_environment(withheld_prefix);
  StartReport report;
  if (report.read_end < 0) return std::unexpected(std::string(std::strerror(errno)));
  pid_t pid = -1;
  {
    const SignalsHeld held;
    pid = ::fork();
    if (pid == 0) become_program(program_fd, report.write_end, args.data(), environment.data());
  }
  if (pid < 0) return std::unexpected(std::string(std::strerror(errno)));
  report.close_write();
  int error = 0;
  ssize_t got = -1;
  do {
    got = ::read(report.read_end, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(std::string(std::strerror(error)));
  }
  reap_in_background(pid);
  return {};
}

}  // namespace brevalink::platform
