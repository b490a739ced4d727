#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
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

  auto program = platform::ProgramFile::open(installer);
  ASSERT_TRUE(program.has_value()) << program.error();
  auto started = platform::process_start_provider().get().start_detached(*program, "BREVALINK_");
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(report); }));
  const std::string text = read_file(report);
  EXPECT_EQ(text.substr(0, text.find("pid=")), "args=0\n/dev/null\n/dev/null\n/dev/null\n");
  const std::string pid = text.substr(text.find("pid=") + 4, text.find('\n', text.find("pid=")) - text.find("pid=") - 4);
  // Reaped: the process entry goes away instead of staying a zombie.
  EXPECT_TRUE(testing::wait_until([&] { return !std::filesystem::exists("/proc/" + pid); })) << pid;
}

// A started program that writes down its signal state, its environment and its pid, then
// waits, so that the test can read its descriptors and session from /proc, until the test
// lets it go. The signal state is read with shell builtins only, before the shell has
// started (and waited for) any command of its own.
struct Recorder {
  std::filesystem::path dir;
  std::filesystem::path script;

  Recorder(const std::filesystem::path& folder, const std::string& name) : dir(folder), script(folder / name) {
    std::filesystem::create_directories(dir);
    const std::string d = "'" + dir.string() + "/";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "while IFS= read -r line; do case $line in Sig*) printf '%s\\n' \"$line\";; esac; done"
                          << " < /proc/$$/status > " << d << "signals'\n"
                          << "env > " << d << "env.tmp' && mv " << d << "env.tmp' " << d << "env'\n"
                          << "echo $$ > " << d << "pid.tmp' && mv " << d << "pid.tmp' " << d << "pid'\n"
                          // Bounded, and ends with its folder, so a failed test leaves no loop behind.
                          << "n=0; while [ ! -e " << d << "go' ] && [ -d '" << dir.string()
                          << "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n";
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

// The two ways the program starts another one: the installer and the web address.
struct Starter {
  std::string name;
  std::string program_name;
  std::function<std::expected<void, std::string>(const Recorder&)> start;
};
const Starter starters[] = {
    {"installer", "setup.sh",
     [](const Recorder& r) -> std::expected<void, std::string> {
       auto program = platform::ProgramFile::open(r.script);
       if (!program) return std::unexpected(program.error());
       return platform::make_x11_process_start()->start_detached(*program, "BREVALINK_");
     }},
    {"xdg-open", "xdg-open",
     [](const Recorder& r) {
       testing::ScopedEnv path("PATH", r.dir.string() + ":" + std::getenv("PATH"));
       return platform::make_x11_web_opener()->open("https://example.test/help", "BREVALINK_");
     }},
};

// Starts the recorder the way the case does and waits until it has written its pid.
void start_and_wait(const Starter& c, const Recorder& recorder) {
  auto started = c.start(recorder);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(recorder.dir / "pid"); }));
}

TEST_F(InstallerStart, StartedProgramsGetNeitherTheSettingsNorAnyOtherDescriptor) {
  testing::ScopedEnv token("BREVALINK_SERVER_ACCESS_TOKEN", "secret-token-that-stays-home");
  testing::ScopedEnv other("BREVALINK_DATAMAP_KEY", "secret-key");
  testing::ScopedEnv kept("NOT_BREVALINK_OWN", "kept");
  // Like the toolkit's wake-up pipe: made without close-on-exec.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);

  for (const Starter& c : starters) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_ / c.name;
    const Recorder recorder(folder, c.program_name);
    ASSERT_NO_FATAL_FAILURE(start_and_wait(c, recorder));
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

// The program ignores SIGPIPE, and a thread may block signals while it starts a program:
// neither reaches the started program, nor does a signal sent to the program's group.
class ProgramSignalState {
 public:
  ProgramSignalState() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved_pipe_);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask_);
  }
  ~ProgramSignalState() {
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
  }
  ProgramSignalState(const ProgramSignalState&) = delete;
  ProgramSignalState& operator=(const ProgramSignalState&) = delete;

 private:
  struct sigaction saved_pipe_ {};
  sigset_t saved_mask_{};
};

// The signals of a "Name:\tmask" line of /proc/PID/status, by number. posix_spawn leaves
// the C library's own signals, those between 31 and SIGRTMIN, ignored; the started
// program's C library takes them over, so they are not counted.
std::vector<int> status_signals(const std::string& status, const std::string& name) {
  const std::size_t start = status.find(name + ":\t");
  if (start == std::string::npos) return {-1};
  const std::uint64_t mask = std::stoull(status.substr(start + name.size() + 2), nullptr, 16);
  std::vector<int> signals;
  for (int signal = 1; signal <= 64; ++signal) {
    const bool libc_own = signal > 31 && signal < SIGRTMIN;
    if (((mask >> (signal - 1)) & 1) != 0 && !libc_own) signals.push_back(signal);
  }
  return signals;
}

TEST_F(InstallerStart, StartedProgramsHaveDefaultSignalsAndASessionOfTheirOwn) {
  const ProgramSignalState program_state;
  for (const Starter& c : starters) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_ / c.name;
    const Recorder recorder(folder, c.program_name);
    ASSERT_NO_FATAL_FAILURE(start_and_wait(c, recorder));

    const std::string signals = read_file(folder / "signals");
    EXPECT_EQ(status_signals(signals, "SigIgn"), std::vector<int>{});
    EXPECT_EQ(status_signals(signals, "SigBlk"), std::vector<int>{});
    // Fields 5 and 6 of /proc/PID/stat, after the command name in parentheses.
    const std::string stat = read_file("/proc/" + recorder.pid() + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    recorder.release();
    ASSERT_TRUE(fields) << stat;
    EXPECT_EQ(std::to_string(session), recorder.pid());
    EXPECT_EQ(std::to_string(group), recorder.pid());
    EXPECT_NE(session, ::getsid(0));
  }
}

// Only a file that nobody else can change between its check and its start is opened: not
// a link (not even to a good file), not a folder, not a file others may write to.
TEST_F(InstallerStart, OnlyAPrivateRegularFileIsOpenedToBeStarted) {
  const auto good = dir_ / "good.sh";
  std::ofstream(good) << "#!/bin/sh\n";
  std::filesystem::permissions(good, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(good, dir_ / "link.sh");
  std::filesystem::create_directory(dir_ / "folder.sh");
  for (const auto* name : {"group.sh", "others.sh"}) {
    std::ofstream(dir_ / name) << "#!/bin/sh\n";
    std::filesystem::permissions(dir_ / name, std::string_view(name) == "group.sh" ? std::filesystem::perms::group_write
                                                                                    : std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
  }
  struct Case {
    const char* name;
    bool opens;
  };
  for (const Case c : {Case{"good.sh", true}, Case{"absent.exe", false}, Case{"link.sh", false},
                       Case{"folder.sh", false}, Case{"group.sh", false}, Case{"others.sh", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ProgramFile::open(dir_ / c.name).has_value(), c.opens);
  }
}

// A program found by its content, as the real installers are, not by a script: it gets
// no descriptor beyond the standard three, not even the one it was started from.
TEST_F(InstallerStart, ABinaryStartsFromItsDescriptorAndKeepsNoOtherOpen) {
  const auto binary = dir_ / "setup.bin";
  // `yes` runs on with no argument and no input, long enough to be looked at.
  std::filesystem::copy_file("/usr/bin/yes", binary);
  std::filesystem::permissions(binary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    auto program = platform::ProgramFile::open(binary);
    ASSERT_TRUE(program.has_value()) << program.error();
    auto started = platform::make_x11_process_start()->start_detached(*program, "BREVALINK_");
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  std::string pid;
  ASSERT_TRUE(testing::wait_until([&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path() / "exe", ec) == binary) pid = entry.path().filename().string();
    }
    return !pid.empty();
  }));
  // The exe link changes a moment before exec closes the close-on-exec descriptors, so the
  // list is read until it settles; a descriptor that is really inherited never goes.
  const std::vector<std::string> standard_streams{"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"};
  std::vector<std::string> descriptors;
  const bool only_standard_streams = testing::wait_until([&] {
    descriptors.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
      descriptors.push_back(entry.path().filename().string() + " -> " +
                            std::filesystem::read_symlink(entry.path(), ec).string());
    }
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors == standard_streams;
  });
  ::kill(std::stoi(pid), SIGKILL);
  EXPECT_TRUE(only_standard_streams) << ::testing::PrintToString(descriptors);
  EXPECT_TRUE(testing::wait_until([&] { return !std::filesystem::exists("/proc/" + pid); })) << "reaped";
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

// With no runtime folder and umask 0: the folders made are the user's alone, and a folder
// on the way that someone else could write into is refused, since they could put another
// folder in the temporary folder's place; a sticky one, like /tmp, is no such folder.
TEST(TempFolder, FoldersMadeArePrivateAndOnesOthersCouldReplaceAreRefused) {
  struct Case {
    const char* name;
    unsigned home_mode;
    std::optional<unsigned> cache_mode;  // nothing: no ~/.cache yet
    bool usable;
  };
  const Case cases[] = {
      {"nothing there yet", 0700, std::nullopt, true},  {"a private cache", 0700, 0700, true},
      {"a cache anyone may write", 0700, 0777, false},   {"a cache its group may write", 0700, 0770, false},
      {"a sticky cache", 0700, 01777, true},             {"a home anyone may write", 0777, 0700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder root;
    const auto home = root.path() / "home";
    const auto cache = home / ".cache";
    std::filesystem::create_directory(home);
    if (c.cache_mode) std::filesystem::create_directory(cache);
    const testing::ScopedUmask umask(0);
    if (c.cache_mode) std::filesystem::permissions(cache, static_cast<std::filesystem::perms>(*c.cache_mode));
    std::filesystem::permissions(home, static_cast<std::filesystem::perms>(c.home_mode));
    const testing::ScopedEnv home_env("HOME", home.string());
    const testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", std::nullopt);
    const testing::ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);

    auto folder = platform::make_x11_temp_folder()->user_temp_folder();
    ASSERT_EQ(folder.has_value(), c.usable) << (folder ? folder->string() : folder.error());
    if (!folder) continue;
    EXPECT_EQ(*folder, cache / "brevalink-tmp");
    EXPECT_EQ(testing::mode_of(*folder), 0700u);
    EXPECT_EQ(testing::mode_of(cache), c.cache_mode.value_or(0700));
  }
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
  // Finding out that programs run from there leaves nothing in it.
  EXPECT_TRUE(std::filesystem::is_empty(*folder));

  // A link planted under its name is refused, not followed.
  testing::TempFolder elsewhere;
  std::filesystem::remove(*folder);
  std::filesystem::create_directory_symlink(elsewhere.path(), *folder);
  EXPECT_FALSE(platform::make_x11_temp_folder()->user_temp_folder().has_value());
}

// Runs the test in another working folder, and goes back.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(saved_); }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

// The XDG folders are absolute: a relative value is ignored, never taken from the working
// folder, even where a private folder of that name is there.
TEST(TempFolder, RelativeXdgValuesAreIgnored) {
  testing::TempFolder work, home, cache;
  std::filesystem::create_directory(work.path() / "run");
  std::filesystem::permissions(work.path() / "run", std::filesystem::perms::owner_all);
  std::filesystem::create_directory(work.path() / "cache");
  const ScopedWorkingFolder in_work(work.path());
  const testing::ScopedEnv home_env("HOME", home.path().string());
  struct Case {
    std::optional<std::string> runtime;
    std::optional<std::string> cache;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"run", cache.path().string(), cache.path() / "brevalink-tmp"},
      {std::nullopt, "cache", home.path() / ".cache" / "brevalink-tmp"},
      {"run", "cache", home.path() / ".cache" / "brevalink-tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("(unset)") + ", " + c.cache.value_or("(unset)"));
    const testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", c.runtime);
    const testing::ScopedEnv cache_env("XDG_CACHE_HOME", c.cache);
    auto folder = platform::make_x11_temp_folder()->user_temp_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, c.expected);
  }
}

// An installer saved where programs cannot run would never start: the cache is used then.
TEST(TempFolder, TheCacheIsUsedWhenProgramsCannotRunFromTheRuntimeFolder) {
  testing::TempFolder runtime, cache;
  const testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  const testing::ScopedEnv cache_env("XDG_CACHE_HOME", cache.path().string());
  for (bool programs_run : {true, false}) {
    SCOPED_TRACE(programs_run ? "programs run" : "programs cannot run");
    std::vector<std::filesystem::path> asked;
    auto folder = platform::make_x11_temp_folder([&](const std::filesystem::path& where) {
                    asked.push_back(where);
                    return programs_run;
                  })->user_temp_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(asked, std::vector<std::filesystem::path>{runtime.path() / "brevalink"});
    EXPECT_EQ(*folder, programs_run ? runtime.path() / "brevalink" : cache.path() / "brevalink-tmp");
  }
}

// A tmpfs mounted over a folder for the test's length; mounting needs root.
class NoexecMount {
 public:
  explicit NoexecMount(const std::filesystem::path& where) : where_(where) {
    if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=0700,size=1m") == 0)
      mounted_ = true;
    else
      error_ = errno;
  }
  ~NoexecMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  NoexecMount(const NoexecMount&) = delete;
  NoexecMount& operator=(const NoexecMount&) = delete;
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST(TempFolder, ARuntimeFolderMountedNoexecIsPassedOver) {
  testing::TempFolder runtime, cache;
  const NoexecMount mount(runtime.path());
  if (!mount.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(mount.error());
  const testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  const testing::ScopedEnv cache_env("XDG_CACHE_HOME", cache.path().string());
  auto folder = platform::make_x11_temp_folder()->user_temp_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, cache.path() / "brevalink-tmp");
}

}  // namespace
}  // namespace brevalink
