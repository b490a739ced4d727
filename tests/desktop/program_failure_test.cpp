// A start-up step that fails: the message dialog, and exit code -1 once it is dismissed.
#include <gtest/gtest.h>

#include <fstream>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

struct FailureCase {
  std::string name;
  DataMapFile data_map;
  bool damaged_database;
  std::string step_text;
  bool splash_stays;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class StartFailure : public ::testing::TestWithParam<FailureCase> {
 protected:
  std::unique_ptr<DesktopSession> desktop_ =
      open_desktop({.notifications = true, .tray = true});
  DesktopSession& session_ = *desktop_;
};

TEST_P(StartFailure, ShowsTheMessageAndEndsWithMinusOneAfterOk) {
  const auto& c = GetParam();
  ProgramFolders folders({.data_map = c.data_map});
  if (c.damaged_database) {
    std::filesystem::create_directories(folders.database().parent_path());
    std::ofstream(folders.database(), std::ios::binary) << std::string(4096, 'x');
  }
  ProgramRun run(folders, {"--debug"}, Console::Terminal);

  auto dialog = wait_for_visible("brevalink-dialog");
  ASSERT_TRUE(dialog) << run.output();
  EXPECT_TRUE(run.wait_for_output("Error happened: " + c.step_text + "\n")) << run.output();
  EXPECT_EQ(!find_windows("brevalink-splash", true).empty(), c.splash_stays);
  session_.screenshot("program-failure-" + c.name);
  // The process waits for the user.
  EXPECT_FALSE(run.wait_exit(500ms));
  EXPECT_EQ(run.output().find("Started"), std::string::npos);

  click_in_window(session_, *dialog, 200, 125);  // OK
  EXPECT_EQ(run.wait_exit(), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Program, StartFailure,
    ::testing::Values(
        FailureCase{"NoDataMapFile", DataMapFile::Missing, false, "Error loading data map", true},
        FailureCase{"AlteredDataMap", DataMapFile::Altered, false, "Error loading data map", true},
        FailureCase{"TruncatedDataMap", DataMapFile::Truncated, false, "Error loading data map", true},
        FailureCase{"DamagedDatabase", DataMapFile::Shipped, true, "Error at update software settings", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brevalink::testing
