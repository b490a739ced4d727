#include "platform/private-folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brevalink::platform {

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (part.empty() || prefix == prefix.root_path() || part == "." || part == "..") continue;
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return {errno, std::system_category()};
    }
    // The umask may have taken the owner's bits too; only the folder just made is changed,
    // and only when it is still a folder of this user's.
    struct stat made {};
    if (::lstat(prefix.c_str(), &made) != 0) return {errno, std::system_category()};
    if (!S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) return {EEXIST, std::system_category()};
    if ((made.st_mode & 07777) != 0700 && ::chmod(prefix.c_str(), 0700) != 0)
      return {errno, std::system_category()};
  }
  return {};
}

bool nobody_else_can_replace(const std::filesystem::path& folder) {
  std::error_code ec;
  // The folders as they really are: a link on the way is judged by where it leads.
  std::filesystem::path real = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  const uid_t self = ::geteuid();
  while (true) {
    struct stat info {};
    if (::lstat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != self && info.st_uid != 0) return false;
    const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_write && (info.st_mode & S_ISVTX) == 0) return false;
    if (real == real.root_path()) return true;
    real = real.parent_path();
  }
}

}  // namespace brevalink::platform
