/*
 * Tests cover the quoting of the error line, the single-instance lock on a file in a given folder,
 * and what apply_args does to the console, debug output and data-folder flags. They also cover how
 * the application folder is found. Each lock test gets its own temporary folder, named by process
 * id and test name and removed afterwards.
 */
#include "main/process-start.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/fake/console.hpp"

namespace brevalink {
namespace {

TEST(MainError, QuotesTheTextInTheErrorLine) {
  EXPECT_EQ(format_main_error({"AddrInUse", "Brevalink already Running."}),
            "Error: Custom { kind: AddrInUse, error: \"Brevalink already Running.\" }");
  // Quotes and backslashes in the text gain a backslash, while the kind stays bare.
  EXPECT_EQ(format_main_error({"AddrNotAvailable", R"(Fail to create directories: a "b"\c)"}),
            R"(Error: Custom { kind: AddrNotAvailable, error: "Fail to create directories: a \"b\"\\c" })");
}

class InstanceLock : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("brevalink-lock-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  auto first = take_instance_lock(folder_);
  ASSERT_TRUE(first.has_value());
  auto second = take_instance_lock(folder_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, "AddrInUse");
  EXPECT_EQ(second.error().text, "Brevalink already Running.");
  // Resetting the held value lets the lock go, so a new take then succeeds.
  first->reset();
  EXPECT_TRUE(take_instance_lock(folder_).has_value());
}

TEST_F(InstanceLock, LeftoverFileDoesNotBlockAndIsNotWritten) {
  { std::ofstream(folder_ / "brevalink.lock") << "stale"; }
  auto lock = take_instance_lock(folder_);
  ASSERT_TRUE(lock.has_value());
  // The stale file keeps its 5 bytes: taking the lock neither truncates it nor writes to it.
  EXPECT_EQ(std::filesystem::file_size(folder_ / "brevalink.lock"), 5u);
}

// Whatever is planted in the lock file's place, a link to a file of the user's above all,
// is a locking failure, and the file it leads to keeps its content.
TEST_F(InstanceLock, ALinkInTheLockFilesPlaceIsALockingFailure) {
  const auto victim = folder_ / "victim.txt";
  { std::ofstream(victim) << "the user's own text"; }
  const auto lock_path = folder_ / "brevalink.lock";
  const auto missing = folder_ / "absent.txt";
  // Both a link to an existing file and a dangling link must fail.
  for (const auto& target : {victim, missing}) {
    SCOPED_TRACE(target.string());
    // The link from the previous round is removed before a new one is planted.
    std::filesystem::remove(lock_path);
    std::filesystem::create_symlink(target, lock_path);
    auto lock = take_instance_lock(folder_);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, "ConnectionAborted");
    EXPECT_EQ(lock.error().text, "Brevalink locking failed.");
  }
  // 19 bytes is the length of the text written at the start, so the linked file kept its content.
  EXPECT_EQ(std::filesystem::file_size(victim), 19u);
  EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is made where the link leads";
}

TEST_F(InstanceLock, UnopenableFileIsALockingFailure) {
  // A folder that does not exist leaves the lock file unopenable.
  auto lock = take_instance_lock(folder_ / "missing-folder");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, "ConnectionAborted");
  EXPECT_EQ(lock.error().text, "Brevalink locking failed.");
}

struct ConsoleCase {
  bool debug;
  bool shared;
  bool released;
};

TEST(ApplyArgs, KeepsTheConsoleOnlyForDebugInASharedTerminal) {
  const ConsoleCase cases[] = {
      {false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
  for (const auto& c : cases) {
    // Each round installs a fresh fake console as the provider; install gives back a reference to
    // it, so the fields can be set and read.
    auto& console = static_cast<platform::fake::FakeConsole&>(
        platform::console_provider().install(std::make_unique<platform::fake::FakeConsole>()));
    console.shared_terminal = c.shared;
    testing::internal::CaptureStdout();
    // dev follows debug so the printed Args matches the expected line.
    apply_args(Args{.debug = c.debug, .dev = c.debug});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.released, c.released) << c.debug << c.shared;
    EXPECT_EQ(debug_output, c.debug);
    // The app data folder is used exactly when debug is off.
    EXPECT_EQ(use_app_data_dir, !c.debug);
    EXPECT_EQ(out, c.debug ? "args: Args { debug: true, local: false, autostart: false, dev: true }\n"
                           : "");
  }
  // The globals that apply_args changed are put back for other tests.
  debug_output = debug_mode = false;
  use_app_data_dir = true;
}

}  // namespace
}  // namespace brevalink

namespace brevalink {
namespace {

TEST(ApplicationFolder, DevUsesTheWorkingDirectoryAndAMissingHomeIsReported) {
  // With dev the folder is an empty path, so paths stay relative to the working directory.
  EXPECT_EQ(application_folder(Args{.dev = true}).value(), std::filesystem::path());
  // HOME is saved and put back right after the call; with APPDATA, XDG_CONFIG_HOME and HOME all
  // unset, no folder can be found.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("APPDATA");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  auto folder = application_folder(Args{});
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, "AddrNotAvailable");
  EXPECT_EQ(folder.error().text, "Fail to access APPDATA dir.");
}

}  // namespace
}  // namespace brevalink
