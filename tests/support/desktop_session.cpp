/*
 * Starts a throwaway X desktop for tests: Xvfb, then optionally openbox, a private dbus-daemon
 * with dunst, and trayer. Each one is polled for readiness through X queries or dbus-send. The
 * session's display and bus address are written into this process's environment, so every later
 * child inherits them; SavedEnvironment holds the earlier values for restoring. ChildProcess owns
 * one pid, reaps it and stops it with SIGTERM, then SIGKILL. Commands such as xdotool run through
 * a single-quoted shell line.
 */
#include "support/desktop_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace brevalink::testing {

namespace {

using namespace std::chrono_literals;

// The pointers point into texts, so texts must outlive them and must not be resized; the trailing
// nullptr ends the list as exec requires.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts a server of the session with its standard output on `out` (-1: /dev/null, as its
// other streams). The death signal ends it with the thread that started it, which is
// the session's, also when the test dies without running its destructors (an X error's
// exit): the desktop's clients then lose their server and end too.
pid_t start_with_death_signal(std::vector<std::string> argv, int out, int keep_fd) {
  // Built before fork, so the child does no allocation between fork and exec.
  auto arg_pointers = c_strings(argv);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the death signal would never come; the getppid
    // check catches that gap.
    if (getppid() != parent) _exit(127);
    // dup2 copies do not carry O_CLOEXEC, so descriptors 0 to 2 stay open while this original
    // closes at exec.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(null, 2);
    // The pipe end it is told to write to by number stays open across the exec.
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    execvp(arg_pointers[0], arg_pointers.data());
    // Reached only when exec fails; _exit skips the parent's atexit handlers and stdio flushing in
    // the copy.
    _exit(127);
  }
  // This is -1 when fork failed, which callers check.
  return pid;
}

// Copies the environment, dropping each inherited entry whose "NAME=" prefix begins any extra
// entry, then appends the extras; "LANG=C.UTF-8" thus replaces an inherited LANG.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const auto& e : extra) replaced |= e.starts_with(name);
    if (!replaced) env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// nullopt means the variable was unset, so it is unset again rather than set to an empty string.
void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Opens the display briefly to ask it something.
template <typename F>
auto with_display(const std::string& display, F&& query) -> decltype(query(nullptr)) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return {};
  auto result = query(dpy);
  XCloseDisplay(dpy);
  return result;
}

bool window_manager_ready(const std::string& display) {
  return with_display(display, [](Display* dpy) -> bool {
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The window manager puts its check window on the root; one returned item means that window is
    // named.
    bool ready = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW,
                                    &type, &format, &count, &after, &data) == Success &&
                 count == 1;
    if (data) XFree(data);
    return ready;
  });
}

// Openbox names its check window before it takes on windows, and a window mapped in between
// can stay unmapped for good. A probe window that it maps says it takes them on; one whose
// map is not answered in a few seconds is given up, and the next try makes a new one.
bool window_manager_maps_windows(const std::string& display) {
  return with_display(display, [](Display* dpy) -> bool {
    const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    // Needed to receive the probe's MapNotify.
    XSelectInput(dpy, probe, StructureNotifyMask);
    XMapWindow(dpy, probe);
    XFlush(dpy);
    bool mapped = false;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!mapped && std::chrono::steady_clock::now() < until) {
      while (!mapped && XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        mapped = event.type == MapNotify && event.xmap.window == probe;
      }
      pollfd wait{ConnectionNumber(dpy), POLLIN, 0};
      // Waits up to 100 ms on the connection socket instead of spinning; the outer loop then
      // checks the deadline again.
      if (!mapped) (void)poll(&wait, 1, 100);
    }
    XDestroyWindow(dpy, probe);
    // Makes the server process the destroy before the connection closes.
    XSync(dpy, False);
    return mapped;
  });
}

bool tray_ready(const std::string& display) {
  return with_display(display, [](Display* dpy) -> bool {
    Atom selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(dpy, selection) != None;
  });
}

}  // namespace

// The source is left with pid -1, so its destructor does not stop the moved process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process held now is stopped first, so it is not left running unreaped.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    // Uses the shell convention for deaths by signal: SIGTERM (15) gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // A waitpid error (-1) reports not running and leaves status_ empty.
  return done == 0;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  // Empty if waitpid failed; otherwise the reaped status.
  return status_;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  if (running()) {
    kill(pid_, SIGTERM);
    if (!wait_exit(2s)) {
      kill(pid_, SIGKILL);
      wait_exit(2s);
    }
  }
  // Resetting the pid makes a second stop do nothing; status_ is kept.
  pid_ = -1;
}

// args is copied because c_strings needs writable strings. posix_spawnp searches PATH for args[0].
// The child's environment is the current one with options.env overriding, and its stdout and
// stderr go to truncated files or /dev/null; a failed start throws.
ChildProcess spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_with(options.env);
  auto arg_pointers = c_strings(args);
  auto env_pointers = c_strings(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = options.stdout_path.empty() ? "/dev/null" : options.stdout_path.string();
  std::string err = options.stderr_path.empty() ? "/dev/null" : options.stderr_path.string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so relative output paths are opened before the chdir,
  // relative to this process's directory.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                        env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return ChildProcess(pid);
}

CommandResult run_command(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    line += " '";
    // A quote inside an argument becomes '\'' (close, escaped quote, reopen): it's becomes
    // 'it'\''s'.
    for (char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "'";
  }
  CommandResult result;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  // A command killed by a signal reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked at least once, even when the timeout has already run out.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::filesystem::path artifact_dir() {
  std::filesystem::path dir = std::filesystem::path(BREVALINK_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

DesktopSession::SavedEnvironment::SavedEnvironment()
    : display(get_env("DISPLAY")), bus(get_env("DBUS_SESSION_BUS_ADDRESS")) {}

DesktopSession::SavedEnvironment::~SavedEnvironment() {
  restore_env("DISPLAY", display);
  restore_env("DBUS_SESSION_BUS_ADDRESS", bus);
}

// Removes the config only if start_bus_and_notifications has not already removed it.
DesktopSession::Bus::~Bus() {
  daemon.stop();
  std::error_code ignored;
  if (!config.empty()) std::filesystem::remove(config, ignored);
}

// Xvfb comes first because every later step needs DISPLAY. If a step throws, the destructor does
// not run, but members already built are destroyed, which stops what was started.
DesktopSession::DesktopSession(DesktopOptions options) {
  start_xvfb();
  if (options.window_manager) start_window_manager();
  if (options.notifications) start_bus_and_notifications();
  if (options.tray) start_trayer();
}

DesktopSession::~DesktopSession() {
  trayer_.stop();
  while (!processes_.empty()) processes_.pop_back();
}

void DesktopSession::end_x_server(int signal_number) {
  // The server is the first process the session started.
  if (processes_.empty()) return;
  kill(processes_.front().pid(), signal_number);
  processes_.front().wait_exit(std::chrono::seconds(10));
}

// Xvfb picks a free display itself and writes its number, followed by a newline, to the descriptor
// named by -displayfd.
void DesktopSession::start_xvfb() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // -noreset: the readiness probe's connection is the server's last client for a moment,
  // and a reset then drops the window manager's connection while it starts.
  // -r: no auto-repeat; on a loaded machine xdotool may hold a key past the repeat delay,
  // and the key would be typed twice.
  const pid_t pid = start_with_death_signal({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                              "1280x800x24", "-nolisten", "tcp", "-noreset", "-r"},
                                             -1, fds[1]);
  // With this write end closed, read sees end-of-file if Xvfb dies before writing, so the start
  // throws instead of hanging.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb");
  }
  // Recorded at once, so the server is stopped if a later step throws.
  processes_.emplace_back(pid);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb gave no display number");
  // "99\n" read from the pipe gives ":99".
  display_ = ":" + number;
  // Children started later, such as openbox and xdotool, find this server through the inherited
  // DISPLAY.
  setenv("DISPLAY", display_.c_str(), 1);
  if (!wait_until([&] { return with_display(display_, [](Display*) { return true; }); }))
    throw std::runtime_error("Xvfb did not answer");
}

void DesktopSession::start_window_manager() {
  start({"openbox"});
  // Each probe can wait 5 s, hence the 30 s budget for the second stage.
  if (!wait_until([&] { return window_manager_ready(display_); }) ||
      !wait_until([&] { return window_manager_maps_windows(display_); }, 30s))
    throw std::runtime_error("openbox did not start");
}

void DesktopSession::start_bus_and_notifications() {
  // Made unique by pid and display: pid 4242 on ":99" gives brevalink-bus-4242-99.conf.
  bus_.config = std::filesystem::temp_directory_path() /
                ("brevalink-bus-" + std::to_string(getpid()) + "-" + display_.substr(1) + ".conf");
  std::ofstream(bus_.config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // Not --fork: a daemon of its own would outlive a test killed at its time-out. The death
  // signal ends it also when nothing is left to stop it (it follows the starting thread,
  // which is the session's).
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = start_with_death_signal(
      {"dbus-daemon", "--config-file=" + bus_.config.string(), "--nofork", "--print-address=1"}, fds[1], -1);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start dbus-daemon");
  }
  bus_.daemon = ChildProcess(pid);
  std::string address;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
  close(fds[0]);
  if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
  bus_address_ = address;
  std::error_code ignored;
  // The daemon has printed its address, so it has already loaded this file.
  std::filesystem::remove(bus_.config, ignored);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  start({"dunst"});
  // Polls the bus until the notification name has an owner, reading the reply text.
  bool owned = wait_until([] {
    return run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.freedesktop.Notifications"})
               .output.find("boolean true") != std::string::npos;
  });
  if (!owned) throw std::runtime_error("dunst did not take the notification name");
}

void DesktopSession::start_trayer() {
  // Held in trayer_ rather than processes_, so stop_trayer can end it alone.
  trayer_ = spawn_process({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                           "request", "--height", "24", "--SetDockType", "true", "--transparent",
                           "false"});
  if (!wait_until([&] { return tray_ready(display_); }))
    throw std::runtime_error("trayer did not take the tray selection");
}

void DesktopSession::stop_trayer() {
  trayer_.stop();
  // Waits until the selection is released, so a test sees the tray gone.
  wait_until([&] { return !tray_ready(display_); });
}

pid_t DesktopSession::start(const std::vector<std::string>& argv, const SpawnOptions& options) {
  processes_.push_back(spawn_process(argv, options));
  return processes_.back().pid();
}

std::string DesktopSession::active_window() {
  auto result = run_command({"xdotool", "getactivewindow"});
  if (result.exit_code != 0) return {};
  while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  return result.output;
}

bool DesktopSession::activate(const std::string& window_id) {
  xdotool({"windowactivate", "--sync", window_id});
  // Even after --sync, polls until the active window really is this one.
  return wait_until([&] { return active_window() == window_id; });
}

std::string DesktopSession::wait_for_window_named(const std::string& title) {
  std::string window;
  wait_until([&] {
    auto result = run_command({"xdotool", "search", "--name", title});
    // When several windows match, the first listed is taken.
    window = result.output.substr(0, result.output.find('\n'));
    return result.exit_code == 0 && !window.empty();
  });
  return window;
}

std::string DesktopSession::start_text_target(const std::filesystem::path& path) {
  // The process count makes the title unique: with Xvfb, openbox and dunst started, it is
  // "brevalink-target-3".
  std::string title = "brevalink-target-" + std::to_string(processes_.size());
  // Keys typed into the xterm reach cat and land in the file; the UTF-8 locale keeps non-ASCII
  // text in UTF-8.
  start({"xterm", "-T", title, "-e", "sh", "-c", "cat > '" + path.string() + "'"},
        {.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}});
  std::string window = wait_for_window_named(title);
  if (window.empty() || !activate(window)) throw std::runtime_error("target window not active");
  return window;
}

int DesktopSession::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv).exit_code;
}

bool DesktopSession::screenshot(const std::string& name) {
  auto path = artifact_dir() / (name + ".png");
  // Captures the root window, so every window appears in the image.
  return run_command({"/usr/bin/import", "-window", "root", path.string()}).exit_code == 0;
}

// Retries the whole construction; each failed attempt destroys its partial session, and the last
// failure is rethrown. With tries of 1 or less, there is one attempt.
std::unique_ptr<DesktopSession> open_desktop(DesktopOptions options, int tries) {
  for (int attempt = 1;; ++attempt) {
    try {
      return std::make_unique<DesktopSession>(options);
    } catch (const std::exception&) {
      if (attempt >= tries) throw;
    }
  }
}

}  // namespace brevalink::testing
