#include "platform/x11/detached-spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string_view>
#include <thread>

#include "assets/store/configuration.hpp"

extern char** environ;

namespace brevalink::platform {

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// A started program keeps nothing of this process's signal state (the ignored SIGPIPE,
// a mask some thread set) and lives in a session of its own, so a signal to the
// program's process group or terminal never reaches it.
int make_independent(posix_spawnattr_t& attributes) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&attributes, &all); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(&attributes, &none); rc != 0) return rc;
  return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
}

// The environment without the program's own settings: the access token among them must
// not reach an installer or a browser.
std::vector<char*> inherited_environment() {
  std::vector<char*> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(settings_environment_prefix)) kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                ProgramLookup lookup) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  FileActions files;
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&files.actions, fd, "/dev/null",
                                     fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Nothing else of this process reaches the child: not the toolkit's wake-up pipe, not
  // the lock file, not a connection that a library left without close-on-exec.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3); rc != 0)
    return std::unexpected(std::string(std::strerror(rc)));
  SpawnAttributes attributes;
  if (int rc = make_independent(attributes.attributes); rc != 0)
    return std::unexpected(std::string(std::strerror(rc)));
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment = inherited_environment();
  pid_t pid = -1;
  int rc = lookup == ProgramLookup::SearchPath
               ? posix_spawnp(&pid, args[0], &files.actions, &attributes.attributes, args.data(), environment.data())
               : posix_spawn(&pid, args[0], &files.actions, &attributes.attributes, args.data(), environment.data());
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace brevalink::platform
