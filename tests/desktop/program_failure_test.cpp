// A start-up step that fails: the message dialog, and exit code -1 once it is dismissed.
// A settings file that cannot be used: the error dialog, and exit code 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

// One start that must fail: which data map the folders get, whether the database file is
// overwritten with junk first, the step text expected after "Error happened: ", and whether a
// splash window is still found while the dialog is up.
struct FailureCase {
  std::string name;
  DataMapFile data_map;
  bool damaged_database;
  std::string step_text;
  bool splash_stays;
};

// Makes gtest print a case as its name in failure messages.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class StartFailure : public ::testing::TestWithParam<FailureCase> {
 protected:
  // Each test opens its own desktop with notifications and a tray; session_ is declared after
  // desktop_, so it binds to a session that already exists.
  std::unique_ptr<DesktopSession> desktop_ =
      open_desktop({.notifications = true, .tray = true});
  DesktopSession& session_ = *desktop_;
};

TEST_P(StartFailure, ShowsTheMessageAndEndsWithMinusOneAfterOk) {
  const auto& c = GetParam();
  ProgramFolders folders({.data_map = c.data_map});
  // The folder is made first because the program has not run yet. The file becomes 4096 bytes of
  // 'x', so the shipped data map loads and the failure comes later, at the settings update step.
  if (c.damaged_database) {
    std::filesystem::create_directories(folders.database().parent_path());
    std::ofstream(folders.database(), std::ios::binary) << std::string(4096, 'x');
  }
  ProgramRun run(folders, {"--debug"}, Console::Terminal);

  auto dialog = wait_for_visible("brevalink-dialog");
  ASSERT_TRUE(dialog) << run.output();
  // The step text is matched as a whole line, through its newline, on the console output of this
  // --debug terminal run.
  EXPECT_TRUE(run.wait_for_output("Error happened: " + c.step_text + "\n")) << run.output();
  // The three data map failures leave the splash on screen; the database failure expects none.
  EXPECT_EQ(!find_windows("brevalink-splash", true).empty(), c.splash_stays);
  session_.screenshot("program-failure-" + c.name);
  // The process waits for the user.
  EXPECT_FALSE(run.wait_exit(500ms));
  // "Started" never being printed shows the start did not get past the failing step.
  EXPECT_EQ(run.output().find("Started"), std::string::npos);

  click_in_window(session_, *dialog, 200, 125);  // OK
  // An exit status of -1 reaches the parent as its low eight bits, 255.
  EXPECT_EQ(run.wait_exit(), 255);
}

// The three data map cases differ only in how the file is spoiled, and all expect the same step
// text and a splash that stays; the lambda names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Program, StartFailure,
    ::testing::Values(
        FailureCase{"NoDataMapFile", DataMapFile::Missing, false, "Error loading data map", true},
        FailureCase{"AlteredDataMap", DataMapFile::Altered, false, "Error loading data map", true},
        FailureCase{"TruncatedDataMap", DataMapFile::Truncated, false, "Error loading data map", true},
        FailureCase{"DamagedDatabase", DataMapFile::Shipped, true, "Error at update software settings", false}),
    [](const auto& info) { return info.param.name; });

// make builds the settings file at the given path; error is the text quoted inside the expected
// error line; console decides both the arguments and whether that line is checked.
struct SettingsFileCase {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;
  std::string error;
  Console console;  // None: started from the menu, no console to read the line on
};

void PrintTo(const SettingsFileCase& c, std::ostream* out) { *out << c.name; }

class SettingsFileFailure : public ::testing::TestWithParam<SettingsFileCase> {
 protected:
  std::unique_ptr<DesktopSession> desktop_ = open_desktop({});
  DesktopSession& session_ = *desktop_;
};

TEST_P(SettingsFileFailure, ShowsTheErrorLineInTheErrorDialogAndEndsWithOneAfterOk) {
  const auto& c = GetParam();
  ProgramFolders folders;
  const auto file = folders.workdir() / "brevalink.conf";
  // Removing any settings file first lets make start from an empty path, which mkfifo needs since
  // it does not replace an existing file.
  std::filesystem::remove(file);
  c.make(file);
  // --debug only goes with a terminal console; the None case runs with no arguments at all.
  ProgramRun run(folders, c.console == Console::Terminal ? std::vector<std::string>{"--debug"} : std::vector<std::string>{},
                 c.console);

  auto dialog = wait_for_visible("brevalink-dialog");
  ASSERT_TRUE(dialog) << run.errors();
  EXPECT_EQ(run_command({"xdotool", "getwindowname", *dialog}).output, "Oops, Error!\n");
  // The whole line expected on standard error, with the case's error text in quotes.
  const std::string line = "Error: Custom { kind: InvalidData, error: \"" + c.error + "\" }\n";
  if (c.console == Console::Terminal) {
    EXPECT_TRUE(wait_until([&] { return run.errors() == line; })) << run.errors();
  }
  session_.screenshot("settings-file-failure-" + c.name);
  // The process waits for the user; nothing else of the program starts.
  EXPECT_FALSE(run.wait_exit(500ms));
  EXPECT_TRUE(find_windows("brevalink-splash", false).empty());

  click_in_window(session_, *dialog, 200, 125);  // OK
  // A settings file failure ends with 1, unlike the 255 of a failed start step.
  EXPECT_EQ(run.wait_exit(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Program, SettingsFileFailure,
    ::testing::Values(
        SettingsFileCase{"Unparsable",
                         [](const std::filesystem::path& file) { std::ofstream(file) << "nonsense = 1\n"; },
                         "Settings file error: brevalink.conf line 1: unknown setting name", Console::None},
        // A FIFO would hold an open for reading until some writer came.
        SettingsFileCase{"Fifo", [](const std::filesystem::path& file) { ::mkfifo(file.c_str(), 0600); },
                         "Settings file error: brevalink.conf: cannot be read", Console::Terminal}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brevalink::testing
