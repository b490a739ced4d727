// A private X desktop for desktop tests: Xvfb, and on request openbox, a session bus with
// dunst, and trayer. Every process is stopped, by the id saved at its start, in reverse
// order when the session ends; DISPLAY and DBUS_SESSION_BUS_ADDRESS point at it meanwhile.
// The bus daemon is a child of the test, told to end when the test process does, so a test
// killed at its time-out leaves no daemon behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevalink::testing {

struct DesktopOptions {
  bool window_manager = true;
  bool notifications = false;  // a private session bus and dunst
  bool tray = false;           // trayer as the system tray host
};

// A started child process, stopped (SIGTERM, then SIGKILL) when destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit and gives the exit status (as from WEXITSTATUS), or nothing on a
  // time-out or a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct SpawnOptions {
  std::vector<std::string> env;   // extra NAME=VALUE entries
  std::filesystem::path cwd;      // empty: the current directory
  std::filesystem::path stdout_path;  // empty: /dev/null
  std::filesystem::path stderr_path;  // empty: /dev/null
};

ChildProcess spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Runs a command to its end; gives its exit code and what it printed on standard output.
struct CommandResult {
  int exit_code = -1;
  std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv);

// Polls the condition every 10 ms until it holds or the time-out passes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Where tests save screenshots and other artifacts.
std::filesystem::path artifact_dir();

class DesktopSession {
 public:
  explicit DesktopSession(DesktopOptions options = {});
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }

  // Starts a process that lives as long as the session.
  pid_t start(const std::vector<std::string>& argv, const SpawnOptions& options = {});

  // An xterm running `cat > path` (UTF-8), made the active window; gives its window id.
  std::string start_text_target(const std::filesystem::path& path);
  // Waits until a window with this title exists; gives its id, or empty after the time-out.
  std::string wait_for_window_named(const std::string& title);
  // Makes the window active and waits until it is.
  bool activate(const std::string& window_id);
  std::string active_window();

  // xdotool with the given arguments.
  int xdotool(const std::vector<std::string>& args);

  // A screenshot of the whole screen under artifact_dir().
  bool screenshot(const std::string& name);

  void stop_trayer();
  void start_trayer();

  // Ends the X server with the signal, as a logout does, and waits until it is gone.
  void end_x_server(int signal_number);

 private:
  void start_xvfb();
  void start_window_manager();
  void start_bus_and_notifications();

  std::string display_;
  std::string bus_address_;
  // Members end in reverse order, also when the constructor fails half-way: the clients,
  // then the bus, then the environment is restored.
  struct SavedEnvironment {
    SavedEnvironment();
    ~SavedEnvironment();
    std::optional<std::string> display;
    std::optional<std::string> bus;
  };
  struct Bus {
    ~Bus();
    ChildProcess daemon;
    std::filesystem::path config;  // removed once the daemon has read it
  };
  SavedEnvironment saved_environment_;
  Bus bus_;
  std::vector<ChildProcess> processes_;
  ChildProcess trayer_;
};

// A desktop session, started again when one of its pieces does not come up: its display
// number is shared with every other X server on the machine, and one that comes and goes
// at the same moment can take the socket away.
std::unique_ptr<DesktopSession> open_desktop(DesktopOptions options = {}, int tries = 4);

}  // namespace brevalink::testing
