// One instance per application folder: the lock file decides, and only while its holder
// lives.
#include <gtest/gtest.h>

#include "support/program_runner.hpp"

namespace brevalink::testing {
namespace {

class ProgramInstance : public ::testing::Test {
 protected:
  std::unique_ptr<DesktopSession> desktop_ = open_desktop({.notifications = true, .tray = true});
};

TEST_F(ProgramInstance, SecondStartEndsWithOneAndLeavesTheFirstRunning) {
  ProgramFolders folders;
  ProgramRun first(folders, {"--debug"}, Console::Terminal);
  ASSERT_TRUE(first.wait_for_output("Started\n")) << first.output();

  // In a shared console with --debug the reason is on standard error.
  ProgramRun second(folders, {"--debug"}, Console::Terminal);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.errors(), "Error: Custom { kind: AddrInUse, error: \"Brevalink already Running.\" }\n");
  EXPECT_EQ(second.output().find("Started"), std::string::npos) << second.output();

  // Without a console nothing can be seen; the exit code is the only trace.
  ProgramRun quiet(folders, {});
  EXPECT_EQ(quiet.wait_exit(), 1);
  EXPECT_EQ(quiet.errors(), "");

  EXPECT_TRUE(first.running());
}

TEST_F(ProgramInstance, StartsAgainAfterTheFirstWasKilled) {
  ProgramFolders folders;
  {
    ProgramRun first(folders, {"--debug"}, Console::Terminal);
    ASSERT_TRUE(first.wait_for_output("Started\n")) << first.output();
    first.kill_hard();
  }
  // The lock file stays behind; only a living holder's lock counts.
  ASSERT_TRUE(std::filesystem::exists(folders.appdata() / "BrevaLink" / "brevalink.lock"));
  ProgramRun next(folders, {"--debug"}, Console::Terminal);
  EXPECT_TRUE(next.wait_for_output("Started\n")) << next.output() << next.errors();
  EXPECT_TRUE(next.running());
}

TEST_F(ProgramInstance, DevStartsFromTwoWorkingDirectoriesBothRun) {
  ProgramFolders one;
  ProgramFolders two;
  // With --dev the database folder is ./db, which the program does not make.
  for (const ProgramFolders* folders : {&one, &two})
    std::filesystem::create_directories(folders->workdir() / "db");
  ProgramRun first(one, {"--debug", "--dev"}, Console::Terminal);
  ASSERT_TRUE(first.wait_for_output("Started\n")) << first.output();
  ProgramRun second(two, {"--debug", "--dev"}, Console::Terminal);
  EXPECT_TRUE(second.wait_for_output("Started\n")) << second.output() << second.errors();
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
  // With --dev the lock and the database are in the working directory.
  for (const ProgramFolders* folders : {&one, &two}) {
    EXPECT_TRUE(std::filesystem::exists(folders->workdir() / "brevalink.lock"));
    EXPECT_TRUE(std::filesystem::exists(folders->workdir() / "db" / "application.v2.1.db"));
    EXPECT_FALSE(std::filesystem::exists(folders->appdata() / "BrevaLink"));
  }
}

}  // namespace
}  // namespace brevalink::testing
