#include "platform/temp-folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/private-folder.hpp"

namespace brevalink::platform {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The XDG folders are absolute paths; a relative value is to be ignored.
std::filesystem::path absolute_env(const char* name) {
  std::filesystem::path value = env(name);
  return value.is_absolute() ? value : std::filesystem::path();
}

// A directory (not a link to one) that this user owns and nobody else may enter.
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

// The program's own folder under `parent`, made when missing; anything else found under
// its name (a link, another user's folder, a folder others may enter) is refused, and so
// is a parent in which someone else could put another folder in its place.
std::expected<std::filesystem::path, std::string> own_subfolder(const std::filesystem::path& parent,
                                                                const char* name) {
  const std::filesystem::path folder = parent / name;
  if (!nobody_else_can_replace(parent))
    return std::unexpected(fmt::format("Temporary folder is not private: {}", parent.string()));
  if (const auto error = create_private_folders(folder))
    return std::unexpected(fmt::format("Fail to create directories: {}", error.message()));
  if (!is_private_dir(folder))
    return std::unexpected(fmt::format("Temporary folder is not private: {}", folder.string()));
  return folder;
}

// The runtime folder is often mounted noexec; an installer saved there could not start.
// Besides the mount flag, the kernel's own answer for a file there counts (a security
// module may refuse what the mount allows).
bool programs_run_from_folder(const std::filesystem::path& folder) {
  struct statvfs mount {};
  if (::statvfs(folder.c_str(), &mount) != 0 || (mount.f_flag & ST_NOEXEC) != 0) return false;
  std::string probe = (folder / ".exec-probe-XXXXXX").string();
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool runs = ::fchmod(fd, 0700) == 0 && ::access(probe.c_str(), X_OK) == 0;
  ::close(fd);
  ::unlink(probe.c_str());
  return runs;
}

class X11TempFolder final : public TempFolder {
 public:
  explicit X11TempFolder(ProgramsRunFrom programs_run_from) : programs_run_from_(std::move(programs_run_from)) {}

  std::expected<std::filesystem::path, std::string> user_temp_folder() override {
    // Not the runtime folder itself: other programs keep their sockets and locks there.
    if (const auto runtime = absolute_env("XDG_RUNTIME_DIR"); !runtime.empty() && is_private_dir(runtime)) {
      auto folder = own_subfolder(runtime, "brevalink");
      if (!folder || programs_run_from_(*folder)) return folder;
    }
    std::filesystem::path cache = absolute_env("XDG_CACHE_HOME");
    if (cache.empty()) {
      const std::string home = env("HOME");
      if (home.empty()) return std::unexpected(std::string("Fail to find the temporary folder."));
      cache = std::filesystem::path(home) / ".cache";
    }
    // A failure shows in the check of the folders that follows.
    (void)create_private_folders(cache);
    return own_subfolder(cache, "brevalink-tmp");
  }

 private:
  ProgramsRunFrom programs_run_from_;
};

}  // namespace

std::unique_ptr<TempFolder> make_x11_temp_folder() { return make_x11_temp_folder(&programs_run_from_folder); }

std::unique_ptr<TempFolder> make_x11_temp_folder(ProgramsRunFrom programs_run_from) {
  return std::make_unique<X11TempFolder>(std::move(programs_run_from));
}

}  // namespace brevalink::platform
