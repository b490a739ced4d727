#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/process-start.hpp"
#include "platform/temp-folder.hpp"
#include "platform/web-opener.hpp"
#include "support/desktop_session.hpp"
#include "support/files.hpp"
#include "support/store_fixture.hpp"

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

// A started program that writes down its environment and its pid, then waits, so that the
// test can read its descriptors from /proc, until the test lets it go.
struct Recorder {
  std::filesystem::path dir;
  std::filesystem::path script;

  Recorder(const std::filesystem::path& folder, const std::string& name) : dir(folder), script(folder / name) {
    const std::string d = "'" + dir.string() + "/";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "env > " << d << "env.tmp' && mv " << d << "env.tmp' " << d << "env'\n"
                          << "echo $$ > " << d << "pid.tmp' && mv " << d << "pid.tmp' " << d << "pid'\n"
                          << "while [ ! -e " << d << "go' ]; do sleep 0.05; done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string pid() const {
    std::string text = read_file(dir / "pid");
    return text.substr(0, text.find('\n'));
  }
  // Every descriptor beyond the standard three on /dev/null, but for the shell's own
  // handle on the script it runs.
  std::vector<std::string> other_descriptors() const {
    std::vector<std::string> others;
    const auto own = std::filesystem::canonical(script);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid() + "/fd")) {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(entry.path(), ec);
      const std::string fd = entry.path().filename().string();
      const bool standard = (fd == "0" || fd == "1" || fd == "2") && target == "/dev/null";
      if (!standard && target != own) others.push_back(fd + " -> " + target.string());
    }
    return others;
  }
  void release() const { std::ofstream(dir / "go").flush(); }
};

TEST_F(InstallerStart, StartedProgramsGetNeitherTheSettingsNorAnyOtherDescriptor) {
  testing::ScopedEnv token("BREVALINK_SERVER_ACCESS_TOKEN", "secret-token-that-stays-home");
  testing::ScopedEnv other("BREVALINK_DATAMAP_KEY", "secret-key");
  testing::ScopedEnv kept("NOT_BREVALINK_OWN", "kept");
  // Like the toolkit's wake-up pipe: made without close-on-exec.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);

  struct Case {
    std::string name;
    std::string program_name;
    std::function<std::expected<void, std::string>(const Recorder&)> start;
  };
  const Case cases[] = {
      {"installer", "setup.sh",
       [](const Recorder& r) { return platform::make_x11_process_start()->start_detached(r.script); }},
      {"xdg-open", "xdg-open",
       [](const Recorder& r) {
         testing::ScopedEnv path("PATH", r.dir.string() + ":" + std::getenv("PATH"));
         return platform::make_x11_web_opener()->open("https://example.test/help");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_ / c.name;
    std::filesystem::create_directories(folder);
    const Recorder recorder(folder, c.program_name);
    auto started = c.start(recorder);
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(folder / "pid"); }));
    EXPECT_EQ(recorder.other_descriptors(), std::vector<std::string>{});
    recorder.release();

    std::istringstream environment(read_file(folder / "env"));
    std::vector<std::string> settings;
    bool kept_found = false;
    for (std::string line; std::getline(environment, line);) {
      if (line.starts_with("BREVALINK_")) settings.push_back(line.substr(0, line.find('=')));
      kept_found = kept_found || line == "NOT_BREVALINK_OWN=kept";
    }
    EXPECT_EQ(settings, std::vector<std::string>{});
    EXPECT_TRUE(kept_found);
  }
  ::close(leaked[0]);
  ::close(leaked[1]);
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

// Not the runtime folder itself, where other programs keep their sockets and locks.
TEST(TempFolder, IsAFolderOfItsOwnInsideTheRuntimeFolder) {
  testing::TempFolder runtime;
  testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  auto folder = platform::make_x11_temp_folder()->user_temp_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(folder->parent_path(), runtime.path());
  EXPECT_FALSE(std::filesystem::is_symlink(*folder));
  EXPECT_EQ(std::filesystem::status(*folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  auto again = platform::make_x11_temp_folder()->user_temp_folder();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *folder);

  // A link planted under its name is refused, not followed.
  testing::TempFolder elsewhere;
  std::filesystem::remove(*folder);
  std::filesystem::create_directory_symlink(elsewhere.path(), *folder);
  EXPECT_FALSE(platform::make_x11_temp_folder()->user_temp_folder().has_value());
}

}  // namespace
}  // namespace brevalink
