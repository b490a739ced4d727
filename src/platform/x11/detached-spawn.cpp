#include "platform/x11/detached-spawn.hpp"

#include <fcntl.h>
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

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                ProgramLookup lookup) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  FileActions files;
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&files.actions, fd, "/dev/null",
                                     fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = lookup == ProgramLookup::SearchPath
               ? posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ)
               : posix_spawn(&pid, args[0], &files.actions, nullptr, args.data(), environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace brevalink::platform
