// Runs the real program for desktop tests: a temporary working directory holding the
// shipped images/, map-data/ and brevalink.conf, a temporary application folder (APPDATA),
// and the program started there, its standard output on a terminal of its own on request
// so that its debug lines can be read.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/store_fixture.hpp"
#include "support/ui_test_helpers.hpp"

namespace brevalink::testing {

using namespace std::chrono_literals;

enum class DataMapFile { Shipped, Missing, Altered, Truncated };

struct ProgramSetup {
  DataMapFile data_map = DataMapFile::Shipped;
  bool posters = true;  // images/startup-poster*.png
};

// One row of softwares_list or settings, as the program itself writes them.
struct TableRow {
  std::string name;
  std::string label;
  bool active = false;
};

class ProgramFolders {
 public:
  explicit ProgramFolders(ProgramSetup setup = {});
  const std::filesystem::path& workdir() const { return workdir_; }
  const std::filesystem::path& appdata() const { return appdata_; }
  std::filesystem::path database() const;
  // For the runs' captured output.
  std::filesystem::path scratch() const { return root_.path() / "runs"; }

  // Writes the database before the first start, with the program's own table texts; the
  // program fills neither table while it holds rows.
  void write_tables(const std::vector<TableRow>& softwares, const std::vector<TableRow>& settings);
  // Every value as text; one inner vector per row.
  std::vector<std::vector<std::string>> query(const std::string& sql) const;

 private:
  TempFolder root_;
  std::filesystem::path workdir_;
  std::filesystem::path appdata_;
};

enum class Console {
  None,      // standard output and error to files
  Terminal,  // standard output on a pseudo-terminal, standard error to a file
};

// Which program starts where: by default the build's program in the folders' working
// directory.
struct ProgramPlace {
  std::filesystem::path program;
  std::filesystem::path workdir;
};

// The program, started in its folders with the session's DISPLAY and bus; stopped with
// SIGKILL when destroyed.
class ProgramRun {
 public:
  ProgramRun(const ProgramFolders& folders, const std::vector<std::string>& args,
             Console console = Console::None, const ProgramPlace& place = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return process_.pid(); }
  bool running() { return process_.running(); }
  // The exit code (255 for -1), or nothing on a time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
  void kill_hard();

  // What the program wrote on its terminal so far, carriage returns removed.
  std::string output();
  std::vector<std::string> output_lines();
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = 10s);
  std::string errors() const;

 private:
  void read_terminal();

  ChildProcess process_;
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_reading_{false};
  std::thread reader_;
  mutable std::mutex output_mutex_;
  std::string output_;
};

// Every Notify call on the session bus, as dbus-monitor prints it.
class ToastLog {
 public:
  explicit ToastLog(DesktopSession& session);
  std::string text() const;
  // How often a notification with this summary was sent.
  int count(std::string_view summary) const;
  bool wait_for(std::string_view summary, int times = 1, std::chrono::milliseconds timeout = 10s) const;

 private:
  std::filesystem::path path_;
};

// X windows by WM_CLASS instance name.
std::vector<std::string> find_windows(std::string_view classname, bool visible_only);
std::optional<std::string> wait_for_visible(std::string_view classname,
                                            std::chrono::milliseconds timeout = 10s);
// The X parent of a window; the root window's id when it is top-level.
std::string window_parent(const std::string& window);
std::string root_window();
// The window exists and is mapped with all its ancestors.
bool viewable(const std::string& window);
// Moves the pointer to a point inside the window and clicks there.
void click_in_window(DesktopSession& session, const std::string& window, int x, int y,
                     int repeat = 1);

// Windows created at the top level, as the X server reports them to any client: the
// toolkit creates a window's X window when it first shows it, so this sees a window that
// came and went before the window manager took it on.
class TopLevelLog {
 public:
  explicit TopLevelLog(DesktopSession& session);
  struct Created {
    std::string window;  // hexadecimal
    int x = 0, y = 0, w = 0, h = 0;
  };
  std::vector<Created> created() const;

 private:
  std::filesystem::path path_;
};

// An xterm whose terminal is raw, so that every typed byte reaches the file at once;
// made the active window; gives its window id. `program` is the xterm to run (a copy under
// another name is another application).
std::string start_raw_text_target(DesktopSession& session, const std::filesystem::path& path,
                                  const std::string& program = "xterm");
// What a raw target's file shows once its Backspaces (DEL bytes) are applied.
std::string typed_text(const std::filesystem::path& path);
// Types the text with xdotool, each key released at once, 60 ms apart.
void type_keys(DesktopSession& session, std::string_view text);
// Types the keys and waits until the raw target's file shows the text wanted; gives what
// it shows.
std::string type_until(DesktopSession& session, const std::filesystem::path& typed,
                       std::string_view keys, const std::string& wanted);

// The program's tray icon once it is docked in the tray host, or nothing.
std::optional<std::string> docked_tray_icon();
enum class TrayEntry { Active, Settings, Manage, About, Close };
// Opens the icon's menu with a right click and chooses the entry.
bool choose_tray_entry(DesktopSession& session, const std::string& icon, TrayEntry entry);
// Shown windows by WM_CLASS class name.
std::vector<std::string> visible_windows_of_class(std::string_view window_class);

std::string read_text(const std::filesystem::path& path);

}  // namespace brevalink::testing
