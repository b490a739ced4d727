// The program's end in each way it can come: the X server gone, one of its windows killed
// with xkill, Close from the tray, SIGTERM; at rest, while typing and half-way through the
// start. Each ends once, with its own status and no crash, and leaves the database whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

namespace fs = std::filesystem;

// Where the program is when its end comes.
enum class Moment { Splash, DataMapLoad, Idle, Typing, TrayMenuOpen, PanelOpen };
enum class Ending { XServerKilled, XServerTerminated, XkillTrayIcon, XkillPanel, Sigterm, Close };

struct EndCase {
  const char* name;
  Moment moment;
  Ending ending;
  int status;
  const char* debug_line;
  bool display_lost;  // a line on standard error says so
};

constexpr EndCase kEndCases[] = {
    {"XServerKilledWithTheIconDocked", Moment::Idle, Ending::XServerKilled, 1,
     "Shutdown: display lost", true},
    {"XServerTerminatedWithTheIconDocked", Moment::Idle, Ending::XServerTerminated, 1,
     "Shutdown: display lost", true},
    {"XServerKilledWhileTyping", Moment::Typing, Ending::XServerKilled, 1,
     "Shutdown: display lost", true},
    {"XServerKilledWithTheTrayMenuOpen", Moment::TrayMenuOpen, Ending::XServerKilled, 1,
     "Shutdown: display lost", true},
    {"XServerKilledWithTheSettingsPanelOpen", Moment::PanelOpen, Ending::XServerKilled, 1,
     "Shutdown: display lost", true},
    {"XkillOfTheTrayIcon", Moment::Idle, Ending::XkillTrayIcon, 1, "Shutdown: display lost",
     true},
    {"XkillOfTheSettingsPanel", Moment::PanelOpen, Ending::XkillPanel, 1,
     "Shutdown: display lost", true},
    {"CloseWhileReplacementsAreTyped", Moment::Idle, Ending::Close, 0, "Shutdown: Close",
     false},
    {"SigtermDuringTheSplash", Moment::Splash, Ending::Sigterm, 128 + SIGTERM,
     "Shutdown: SIGTERM", false},
    {"SigtermDuringTheDataMapLoad", Moment::DataMapLoad, Ending::Sigterm, 128 + SIGTERM,
     "Shutdown: SIGTERM", false},
    {"SigtermWhileTyping", Moment::Typing, Ending::Sigterm, 128 + SIGTERM, "Shutdown: SIGTERM",
     false},
};

// The program's own end: the status, exactly one "Shutdown: " line, the one wanted, and the
// line on standard error when the display was lost.
void expect_ended_once(ProgramRun& run, int status, const std::string& debug_line,
                       bool display_lost) {
  // A crash ends the process by a signal, which gives no status here.
  EXPECT_EQ(run.wait_exit(30s), status) << run.output() << run.errors();
  EXPECT_TRUE(run.wait_for_output(debug_line + "\n")) << run.output();
  const auto lines = run.output_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("Shutdown: "); }),
            1)
      << run.output();
  const bool lost_line =
      run.errors().find("BrevaLink: the connection to the X display was lost") != std::string::npos;
  EXPECT_EQ(lost_line, display_lost) << run.errors();
}

// The splash is the poster's size, in the middle of the 1280x800 screen.
bool splash_created(const TopLevelLog& windows) {
  for (const auto& window : windows.created())
    if (window.w == 720 && window.h == 401) return true;
  return false;
}

// Shorthand with the longest replacement of the shipped table, many times over: the
// replacements are still being typed while the end comes.
const std::string kLongShorthands = [] {
  std::string keys;
  for (int i = 0; i < 12; ++i) keys += "lmq ";
  return keys;
}();
constexpr std::string_view kLongReplacement = "let me know if you have any questions";

class ProgramEnd : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override { folders_.write_tables({{"xterm", "XTerm", true}}, {}); }

  void start_program() {
    run_ = std::make_unique<ProgramRun>(folders_, std::vector<std::string>{"--debug"},
                                        Console::Terminal);
  }

  void wait_until_running() {
    ASSERT_TRUE(run_->wait_for_output("BrevaLink Activated\n")) << run_->output();
    ASSERT_TRUE(wait_until([&] { return (icon_ = docked_tray_icon()).has_value(); }));
  }

  void reach(Moment moment) {
    switch (moment) {
      case Moment::Splash:
        start_program();
        ASSERT_TRUE(wait_until([&] { return splash_created(windows_); })) << run_->output();
        return;
      case Moment::DataMapLoad:
        start_program();
        ASSERT_TRUE(run_->wait_for_output("Datamap Name: ")) << run_->output();
        return;
      case Moment::Idle:
        start_program();
        wait_until_running();
        return;
      case Moment::Typing:
        start_program();
        wait_until_running();
        start_typing();
        return;
      case Moment::TrayMenuOpen:
        start_program();
        wait_until_running();
        open_tray_menu();
        return;
      case Moment::PanelOpen:
        start_program();
        wait_until_running();
        ASSERT_TRUE(choose_tray_entry(session_, *icon_, TrayEntry::Settings));
        ASSERT_TRUE(wait_until([&] {
          auto panels = visible_windows_of_class("BrevaLinkSettings");
          if (!panels.empty()) panel_ = panels.front();
          return !panel_.empty();
        })) << run_->output();
        return;
    }
  }

  // xdotool types in a process of its own, so the keys go on while the end comes; returns
  // once the first replacement has begun to arrive.
  void start_typing() {
    ASSERT_TRUE(session_.activate(target_));
    click_in_window(session_, target_, 40, 40);
    session_.start({"xdotool", "type", "--delay", "40", kLongShorthands});
    ASSERT_TRUE(wait_until([&] { return typed_text(typed_).find("let me") != std::string::npos; }))
        << typed_text(typed_) << run_->output();
  }

  void open_tray_menu() {
    session_.xdotool({"mousemove", "--window", *icon_, "11", "11", "click", "3"});
    ASSERT_TRUE(wait_until([&] { return !find_windows("^brevalink-tray-menu$", true).empty(); }));
  }

  // Keys typed while the question is open still reach the target, which is enabled, so
  // the last replacements are on their way as Yes is chosen.
  void close_from_the_tray() {
    ASSERT_TRUE(choose_tray_entry(session_, *icon_, TrayEntry::Close));
    auto dialog = wait_for_visible("brevalink-dialog");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(session_.activate(target_));
    click_in_window(session_, target_, 40, 40);
    session_.xdotool({"type", "--delay", "20", kLongShorthands});
    // Raised first: the target may cover it.
    EXPECT_TRUE(session_.activate(*dialog));
    click_in_window(session_, *dialog, 140, 125);  // Yes
  }

  void end(Ending ending) {
    switch (ending) {
      case Ending::XServerKilled: session_.end_x_server(SIGKILL); return;
      case Ending::XServerTerminated: session_.end_x_server(SIGTERM); return;
      case Ending::XkillTrayIcon:
        EXPECT_EQ(run_command({"xkill", "-id", *icon_}).exit_code, 0);
        return;
      case Ending::XkillPanel:
        EXPECT_EQ(run_command({"xkill", "-id", panel_}).exit_code, 0);
        return;
      case Ending::Sigterm: kill(run_->pid(), SIGTERM); return;
      case Ending::Close: close_from_the_tray(); return;
    }
  }

  std::unique_ptr<DesktopSession> desktop_ = open_desktop({.notifications = true, .tray = true});
  DesktopSession& session_ = *desktop_;
  TopLevelLog windows_{session_};
  ProgramFolders folders_;
  std::filesystem::path typed_ = folders_.scratch() / "typed.txt";
  std::string target_ = start_raw_text_target(session_, typed_);
  std::optional<std::string> icon_;
  std::string panel_;
  std::unique_ptr<ProgramRun> run_;
};

TEST_P(ProgramEnd, EndsOnceWithItsStatusAndLeavesTheDatabaseWhole) {
  const EndCase& c = GetParam();
  reach(c.moment);
  if (HasFatalFailure()) return;
  const auto ending_at = std::chrono::steady_clock::now();
  end(c.ending);
  if (HasFatalFailure()) return;

  expect_ended_once(*run_, c.status, c.debug_line, c.display_lost);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - ending_at);
  RecordProperty("end_ms", static_cast<int>(took.count()));
  std::printf("the end took %lld ms\n", static_cast<long long>(took.count()));
  if (c.ending == Ending::XServerTerminated) {
    // No part of the end waits out its limit for a thread that met the broken connection
    // (each limit is 2 s); the bound leaves a loaded machine room.
    EXPECT_LT(took, 1900ms) << run_->output();
  }

  if (fs::exists(folders_.database())) {
    EXPECT_EQ(folders_.query("PRAGMA integrity_check"),
              (std::vector<std::vector<std::string>>{{"ok"}}));
  }
  if ((c.moment == Moment::Typing && c.ending == Ending::Sigterm) || c.ending == Ending::Close) {
    // The replacement in flight was typed whole: once the whole ones are taken out, only
    // keys of the shorthand are left.
    std::string shown = typed_text(typed_);
    for (std::size_t at; (at = shown.find(kLongReplacement)) != std::string::npos;)
      shown.erase(at, kLongReplacement.size());
    EXPECT_EQ(shown.find_first_not_of("lmq \n"), std::string::npos) << typed_text(typed_);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The settings file's error dialog comes before everything else of the program; an end
// while it shows is the program's own end all the same.
enum class DialogEnding { Sigterm, SighupInheritedAsIgnored, XServerKilled };

struct DialogEndCase {
  const char* name;
  DialogEnding ending;
  int status;
  const char* debug_line;
  bool display_lost;
};

constexpr DialogEndCase kDialogEndCases[] = {
    {"Sigterm", DialogEnding::Sigterm, 128 + SIGTERM, "Shutdown: SIGTERM", false},
    // As started by a session that ignores the hang-up for its children.
    {"SighupInheritedAsIgnored", DialogEnding::SighupInheritedAsIgnored, 128 + SIGHUP,
     "Shutdown: SIGHUP", false},
    {"XServerKilled", DialogEnding::XServerKilled, 1, "Shutdown: display lost", true},
};

// SIGHUP ignored while the program is started, so that it inherits the disposition.
class HangupIgnored {
 public:
  HangupIgnored() { sigaction(SIGHUP, &ignore_, &saved_); }
  ~HangupIgnored() { sigaction(SIGHUP, &saved_, nullptr); }
  HangupIgnored(const HangupIgnored&) = delete;
  HangupIgnored& operator=(const HangupIgnored&) = delete;

 private:
  struct sigaction ignore_ = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    return action;
  }();
  struct sigaction saved_ {};
};

class SettingsFileDialogEnd : public ::testing::TestWithParam<DialogEndCase> {
 protected:
  std::unique_ptr<DesktopSession> desktop_ = open_desktop({});
  ProgramFolders folders_;
};

TEST_P(SettingsFileDialogEnd, EndsThroughTheProgramsOwnEnd) {
  const DialogEndCase& c = GetParam();
  const auto file = folders_.workdir() / "brevalink.conf";
  std::filesystem::remove(file);
  std::ofstream(file) << "a line without an equals sign\n";
  std::unique_ptr<ProgramRun> run;
  {
    std::optional<HangupIgnored> ignored;
    if (c.ending == DialogEnding::SighupInheritedAsIgnored) ignored.emplace();
    run = std::make_unique<ProgramRun>(folders_, std::vector<std::string>{"--debug"},
                                       Console::Terminal);
  }
  ASSERT_TRUE(wait_for_visible("brevalink-dialog")) << run->errors();
  ASSERT_TRUE(run->running());

  switch (c.ending) {
    case DialogEnding::Sigterm: kill(run->pid(), SIGTERM); break;
    case DialogEnding::SighupInheritedAsIgnored: kill(run->pid(), SIGHUP); break;
    case DialogEnding::XServerKilled: desktop_->end_x_server(SIGKILL); break;
  }
  expect_ended_once(*run, c.status, c.debug_line, c.display_lost);
  EXPECT_EQ(run->errors().find("X I/O error"), std::string::npos) << run->errors();
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileDialogEnd, ::testing::ValuesIn(kDialogEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Started without a session bus, the toasts' D-Bus client starts none of its own, so no
// bus outlives the program.
std::vector<pid_t> buses_on_display(const std::string& display) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command != "dbus-daemon" && command != "dbus-launch") continue;
    std::ifstream environ_file(entry.path() / "environ");
    std::stringstream environment;
    environment << environ_file.rdbuf();
    const std::string wanted = "DISPLAY=" + display;
    std::string item;
    while (std::getline(environment, item, '\0'))
      if (item == wanted) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(ProgramEndWithoutBus, StartsNoSessionBusOfItsOwn) {
  auto desktop = open_desktop({.notifications = false, .tray = true});
  ProgramFolders folders;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved_bus = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  {
    ProgramRun run(folders, {"--debug"}, Console::Terminal);
    ASSERT_TRUE(run.wait_for_output("BrevaLink Activated\n")) << run.output();
    // The start's toast is sent on a thread of its own; an autolaunched bus shows up within
    // moments of it.
    EXPECT_FALSE(wait_until([&] { return !buses_on_display(desktop->display()).empty(); }, 3s));
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait_exit(30s), 128 + SIGTERM) << run.output() << run.errors();
  }
  const auto left = buses_on_display(desktop->display());
  for (pid_t pid : left) kill(pid, SIGTERM);
  EXPECT_TRUE(left.empty());
  if (saved_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
}

}  // namespace
}  // namespace brevalink::testing
