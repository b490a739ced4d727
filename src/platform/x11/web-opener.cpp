// xdg-open with the address as its one argument, started with posix_spawn: no shell sees it.
#include "platform/web-opener.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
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

class X11WebOpener final : public WebOpener {
 public:
  std::expected<void, std::string> open(const std::string& address) override {
    // A leading '-' would be read as an option of xdg-open.
    if (address.empty() || address.front() == '-')
      return std::unexpected(fmt::format("Web address error: {:?} cannot be opened", address));
    FileActions files;
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_addopen(&files.actions, fd, "/dev/null",
                                       fd == 0 ? O_RDONLY : O_WRONLY, 0);
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = -1;
    if (int rc = posix_spawnp(&pid, program, &files.actions, nullptr, argv, environ); rc != 0)
      return std::unexpected(fmt::format("Web address error: {}", std::strerror(rc)));
    // Not waited for; reaped so no zombie remains.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
  }
};

}  // namespace

std::unique_ptr<WebOpener> make_x11_web_opener() { return std::make_unique<X11WebOpener>(); }

Provider<WebOpener>& web_opener() {
  static Provider<WebOpener> provider(&make_x11_web_opener);
  return provider;
}

}  // namespace brevalink::platform
