// The real program's start: command-line exits, the console rule for debug lines, the
// autostart gate and the splash window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

namespace fs = std::filesystem;

// One command line that should end the program at once: its exit code, a piece the standard output
// must contain, and whether anything is written to standard error.
struct CommandLineCase {
  std::vector<std::string> args;
  int exit_code;
  std::string stdout_part;  // empty: not checked
  bool stderr_written;
};

// These cases have no name field, so failure messages show the argument list.
void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.args); }

class CommandLineExit : public ::testing::TestWithParam<CommandLineCase> {};

// Unlike the other fixtures, CommandLineExit opens no desktop session, and the run is given no
// console.
TEST_P(CommandLineExit, EndsWithItsCodeBeforeTakingTheLock) {
  const auto& c = GetParam();
  ProgramFolders folders;
  ProgramRun run(folders, c.args);
  EXPECT_EQ(run.wait_exit(), c.exit_code);
  // An empty stdout_part skips the check, as in the exit code 2 cases, where only standard error
  // is expected to hold anything.
  if (!c.stdout_part.empty()) {
    EXPECT_NE(run.output().find(c.stdout_part), std::string::npos) << run.output();
  }
  EXPECT_EQ(!run.errors().empty(), c.stderr_written) << run.errors();
  // Neither the application folder nor the lock file is made on these paths.
  EXPECT_FALSE(fs::exists(folders.appdata() / "BrevaLink"));
}

// Help and version end with 0 and print to standard output. An unknown option, an extra word, or a
// value given to the --debug flag ends with 2 and writes to standard error. No name generator is
// given, so the generated tests are numbered.
INSTANTIATE_TEST_SUITE_P(
    Program, CommandLineExit,
    ::testing::Values(CommandLineCase{{"--help"}, 0, "--autostart", false},
                      CommandLineCase{{"-h"}, 0, "Simple program to greet a person", false},
                      CommandLineCase{{"--version"}, 0, "2.1.3", false},
                      CommandLineCase{{"-V"}, 0, "2.1.3", false},
                      CommandLineCase{{"--unknown"}, 2, "", true},
                      CommandLineCase{{"--debug", "extra"}, 2, "", true},
                      CommandLineCase{{"--debug=true"}, 2, "", true}));

// DebugLines and AutostartGate derive from this fixture, so they get the same desktop with
// notifications and a tray.
class ProgramStart : public ::testing::Test {
 protected:
  std::unique_ptr<DesktopSession> desktop_ = open_desktop({.notifications = true, .tray = true});
  DesktopSession& session_ = *desktop_;
};

// Step 7 of the start fills the application list; "Started" follows it at once.
bool application_list_loaded(const ProgramFolders& folders) {
  // The file is checked before querying, so a missing database counts as not loaded.
  if (!fs::exists(folders.database())) return false;
  try {
    return !folders.query("SELECT name FROM softwares_list").empty();
  } catch (const std::exception&) {
    return false;
  }
}

// The splash is the poster's size, in the middle of the 1280x800 screen; the toolkit
// creates its X window when it is first shown.
std::optional<std::string> shown_splash(const TopLevelLog& windows) {
  // The splash is matched by size and place: x = (1280 - 720) / 2 = 280 and y = (800 - 401) / 2 =
  // 199 with integer division.
  for (const auto& window : windows.created()) {
    if (window.w == 720 && window.h == 401 && window.x == (1280 - 720) / 2 &&
        window.y == (800 - 401) / 2)
      return window.window;
  }
  return std::nullopt;
}

TEST_F(ProgramStart, ShowsTheSplashDocksTheIconAndShowsTheToast) {
  TopLevelLog windows(session_);
  ToastLog toasts(session_);
  ProgramFolders folders;
  ProgramRun run(folders, {"--debug"}, Console::Terminal);

  ASSERT_TRUE(run.wait_for_output("BrevaLink Activated\n")) << run.output();
  // The splash is looked for in the log of created windows rather than among visible ones, because
  // it is hidden again once expansion is on.
  EXPECT_TRUE(wait_until([&] { return shown_splash(windows).has_value(); }));
  std::optional<std::string> icon;
  // icon is assigned inside the lambda so the value found survives the wait and can be checked
  // below.
  EXPECT_TRUE(wait_until([&] { return (icon = docked_tray_icon()).has_value(); }));
  if (icon) {
    EXPECT_EQ(window_name(*icon), "BrevaLink");
  }
  ASSERT_TRUE(toasts.wait_for("BrevaLink: Activated"));
  EXPECT_NE(toasts.text().find("string \"BrevaLink has started successfully.\""), std::string::npos);
  // Exactly one activation toast and no inactive one: the start switches expansion on once.
  EXPECT_EQ(toasts.count("BrevaLink: Activated"), 1);
  EXPECT_EQ(toasts.count("BrevaLink: Inactive"), 0);
  session_.screenshot("program-started");
  EXPECT_TRUE(run.running());
  EXPECT_TRUE(fs::exists(folders.appdata() / "BrevaLink" / "brevalink.lock"));
  EXPECT_TRUE(application_list_loaded(folders));
  // Hidden once expansion is on.
  auto splash = shown_splash(windows);
  ASSERT_TRUE(splash);
  // The same splash window is then polled until it is no longer viewable.
  EXPECT_TRUE(wait_until([&] { return !viewable(*splash); }));
}

TEST_F(ProgramStart, StartsWithoutSplashWhenAPosterIsMissing) {
  TopLevelLog windows(session_);
  ProgramFolders folders({.posters = false});
  ProgramRun run(folders, {"--debug"}, Console::Terminal);

  ASSERT_TRUE(run.wait_for_output("Started\n")) << run.output();
  EXPECT_TRUE(run.running());
  // Without posters, no window of the splash's size and place is ever created.
  EXPECT_FALSE(shown_splash(windows));
}

struct ConsoleCase {
  std::string name;
  std::vector<std::string> args;
  Console console;
  std::vector<std::string> lines;  // in this order; empty: no output at all
};

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.name; }

class DebugLines : public ProgramStart, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(DebugLines, FollowTheConsoleRule) {
  const auto& c = GetParam();
  ToastLog toasts(session_);
  ProgramFolders folders;
  ProgramRun run(folders, c.args, c.console);

  // The toast comes after the application list is loaded; reading the database while the
  // program fills it could make the program's own write fail (it has no busy handler).
  ASSERT_TRUE(toasts.wait_for("BrevaLink: Activated")) << run.output();
  // Checked only after the toast, so this read of the database does not overlap the program's own
  // writes.
  ASSERT_TRUE(application_list_loaded(folders));
  if (c.lines.empty()) {
    // With no lines expected, the output must stay empty for two seconds; a timed-out wait_until
    // is the pass.
    EXPECT_FALSE(wait_until([&] { return !run.output().empty(); }, 2s)) << run.output();
    EXPECT_TRUE(run.running());
    return;
  }
  // Waiting for the last expected line first means the earlier ones should already be in the
  // output.
  ASSERT_TRUE(run.wait_for_output(c.lines.back() + "\n")) << run.output();
  auto lines = run.output_lines();
  auto at = lines.begin();
  for (const auto& expected : c.lines) {
    // Each search starts at the previous match, so the expected lines must come in this order,
    // with other lines allowed between them.
    at = std::find(at, lines.end(), expected);
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << expected << "\n" << run.output();
  }
  // The first expected line, the args dump, must also be the very first line of output.
  EXPECT_EQ(lines.front(), c.lines.front());
}

INSTANTIATE_TEST_SUITE_P(
    Program, DebugLines,
    ::testing::Values(
        ConsoleCase{"DebugOnTerminal",
                    {"--debug"},
                    Console::Terminal,
                    {"args: Args { debug: true, local: false, autostart: false, dev: false }",
                     "Datamap Name: brevalink-en.map", "Started", "Starting",
                     "BrevaLink Activated"}},
        ConsoleCase{"LocalAndAutostartAreShown",
                    {"-d", "--local", "--autostart"},
                    Console::Terminal,
                    {"args: Args { debug: true, local: true, autostart: true, dev: false }", "Started",
                     "BrevaLink Activated"}},
        ConsoleCase{"NoDebugOnTerminal", {}, Console::Terminal, {}},
        ConsoleCase{"DebugWithoutTerminal", {"--debug"}, Console::None, {}}),
    [](const auto& info) { return info.param.name; });

// autostart says whether --autostart is passed; auto_start_up is the stored setting's value;
// gate_closes says whether the program should end at once.
struct AutostartCase {
  std::string name;
  bool autostart;
  bool auto_start_up;
  bool gate_closes;
};

void PrintTo(const AutostartCase& c, std::ostream* out) { *out << c.name; }

class AutostartGate : public ProgramStart, public ::testing::WithParamInterface<AutostartCase> {};

TEST_P(AutostartGate, EndsOnlyForAnAutostartWithTheSettingOff) {
  const auto& c = GetParam();
  TopLevelLog windows(session_);
  ProgramFolders folders;
  // Writes only the auto_start_up setting row, with the case's value, and no application rows.
  folders.write_tables({}, {{"auto_start_up", "BrevaLink Auto Start-Up", c.auto_start_up}});
  std::vector<std::string> args = {"--debug"};
  if (c.autostart) args.push_back("--autostart");
  ProgramRun run(folders, args, Console::Terminal);

  if (c.gate_closes) {
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_TRUE(run.wait_for_output("Autostart disabled\n")) << run.output();
    EXPECT_EQ(run.output().find("Started"), std::string::npos);
    // No window was ever made.
    EXPECT_TRUE(windows.created().empty());
  } else {
    ASSERT_TRUE(run.wait_for_output("Started\n")) << run.output();
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.output().find("Autostart disabled"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return shown_splash(windows).has_value(); }));
  }
}

// Only the first case closes the gate: a plain start ignores the setting, and an autostart with
// the setting on goes ahead.
INSTANTIATE_TEST_SUITE_P(Program, AutostartGate,
                         ::testing::Values(AutostartCase{"AutostartSettingOff", true, false, true},
                                           AutostartCase{"AutostartSettingOn", true, true, false},
                                           AutostartCase{"PlainStartSettingOff", false, false, false}),
                         [](const auto& info) { return info.param.name; });

// The settings table holds another setting but no auto_start_up row, and an autostart must treat
// that missing row as on.
TEST_F(ProgramStart, AutostartGoesOnWhenTheSettingIsAbsent) {
  ProgramFolders folders;
  folders.write_tables({}, {{"context_buffer", "Context", true}});
  ProgramRun run(folders, {"--debug", "--autostart"}, Console::Terminal);
  ASSERT_TRUE(run.wait_for_output("Started\n")) << run.output();
  EXPECT_EQ(run.output().find("Autostart disabled"), std::string::npos);
}

}  // namespace
}  // namespace brevalink::testing
