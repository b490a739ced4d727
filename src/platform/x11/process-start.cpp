#include "platform/process-start.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace brevalink::platform {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

class X11ProcessStart final : public ProcessStart {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path& program) override {
    // A download arrives without the execute bit; the owner gets it, nobody else.
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0)
      return std::unexpected(fmt::format("Process start error: {}", std::strerror(errno)));
    if ((info.st_mode & S_IXUSR) == 0 && ::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0)
      return std::unexpected(fmt::format("Process start error: {}", std::strerror(errno)));

    FileActions files;
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_addopen(&files.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (int rc = posix_spawn(&pid, path.c_str(), &files.actions, nullptr, argv, environ); rc != 0)
      return std::unexpected(fmt::format("Process start error: {}", std::strerror(rc)));
    // Nobody waits for the installer; this thread only reaps it so no zombie remains.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
  }
};

}  // namespace

std::unique_ptr<ProcessStart> make_x11_process_start() { return std::make_unique<X11ProcessStart>(); }

}  // namespace brevalink::platform
