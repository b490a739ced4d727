#include "platform/temp-folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brevalink::platform {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A directory (not a link to one) that this user owns and nobody else may enter.
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

// The program's own folder under `parent`, made when missing; anything else found under
// its name (a link, another user's folder, a folder others may enter) is refused.
std::expected<std::filesystem::path, std::string> own_subfolder(const std::filesystem::path& parent,
                                                                const char* name) {
  const std::filesystem::path folder = parent / name;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("Fail to create directories: {}", std::strerror(errno)));
  if (!is_private_dir(folder))
    return std::unexpected(fmt::format("Temporary folder is not private: {}", folder.string()));
  return folder;
}

class X11TempFolder final : public TempFolder {
 public:
  std::expected<std::filesystem::path, std::string> user_temp_folder() override {
    // Not the runtime folder itself: other programs keep their sockets and locks there.
    if (std::string runtime = env("XDG_RUNTIME_DIR"); !runtime.empty() && is_private_dir(runtime))
      return own_subfolder(runtime, "brevalink");
    std::filesystem::path cache = env("XDG_CACHE_HOME");
    if (cache.empty()) {
      const std::string home = env("HOME");
      if (home.empty()) return std::unexpected(std::string("Fail to find the temporary folder."));
      cache = std::filesystem::path(home) / ".cache";
    }
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    return own_subfolder(cache, "brevalink-tmp");
  }
};

}  // namespace

std::unique_ptr<TempFolder> make_x11_temp_folder() { return std::make_unique<X11TempFolder>(); }

}  // namespace brevalink::platform
