#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/process-start.hpp"
#include "platform/temp-folder.hpp"
#include "support/desktop_session.hpp"
#include "support/files.hpp"

namespace brevalink {
namespace {

using testing::read_file;

class InstallerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brevalink-start-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// The installer is a script that records its arguments, its standard streams and its pid.
TEST_F(InstallerStart, RunsTheFileWithoutArgumentsOnNullStreamsAndReapsIt) {
  const auto installer = dir_ / "setup.sh";
  const auto report = dir_ / "report.txt";
  std::ofstream(installer) << "#!/bin/sh\n"
                           << "out='" << report.string() << "'\n"
                           << "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                           << "printf 'args=%s\\n%s\\npid=%s\\n' \"$#\" \"$fds\" \"$$\" > \"$out.tmp\"\n"
                           << "mv \"$out.tmp\" \"$out\"\n";
  std::filesystem::permissions(installer, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto started = platform::process_start_provider().get().start_detached(installer);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(report); }));
  const std::string text = read_file(report);
  EXPECT_EQ(text.substr(0, text.find("pid=")), "args=0\n/dev/null\n/dev/null\n/dev/null\n");
  const std::string pid = text.substr(text.find("pid=") + 4, text.find('\n', text.find("pid=")) - text.find("pid=") - 4);
  // Reaped: the process entry goes away instead of staying a zombie.
  EXPECT_TRUE(testing::wait_until([&] { return !std::filesystem::exists("/proc/" + pid); })) << pid;
}

TEST_F(InstallerStart, AMissingFileIsAnError) {
  EXPECT_FALSE(platform::process_start_provider().get().start_detached(dir_ / "absent.exe").has_value());
}

TEST(TempFolder, IsPrivateToTheUser) {
  const std::string saved_runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  char pattern[] = "/tmp/brevalink-cache-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", pattern, 1);
  auto folder = platform::make_x11_temp_folder()->user_temp_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(folder->parent_path(), std::filesystem::path(pattern));
  EXPECT_EQ(std::filesystem::status(*folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A folder that others may enter is refused rather than used.
  std::filesystem::permissions(*folder, std::filesystem::perms::all);
  EXPECT_FALSE(platform::make_x11_temp_folder()->user_temp_folder().has_value());
  std::filesystem::remove_all(pattern);
  if (!saved_runtime.empty()) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
}  // namespace brevalink
