/*
 * Finds and creates the per-user application folder. base_folder picks the base from the
 * environment, and get_app_data_dir appends "BrevaLink". ensure_directory creates the folder when
 * nothing exists there, turning an OS error into a message with its code and a kind name from
 * error_kind.
 */
#include "assets/store/app-folder.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/private-folder.hpp"

namespace brevalink {

namespace {

std::string_view error_kind(int code) {
  // Gives names for a few errno values and "Other" for the rest; EACCES and EPERM both give
  // "PermissionDenied".
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case ENOTDIR:
      return "NotADirectory";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ENOSPC:
      return "StorageFull";
    case ENAMETOOLONG:
      return "InvalidFilename";
    default:
      return "Other";
  }
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> base_folder() {
  if (auto appdata = environment("APPDATA")) return std::filesystem::path(*appdata);
  // XDG treats an empty value as unset.
  if (auto config = environment("XDG_CONFIG_HOME"); config && !config->empty())
    return std::filesystem::path(*config);
  if (auto home = environment("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> ensure_directory(const std::filesystem::path& folder) {
  std::error_code error;
  // An entry of any kind whose metadata can be read is taken as it is.
  if (std::filesystem::exists(folder, error)) return {};
  // Private whatever the umask: the lock file and the database lie in there.
  error = platform::create_private_folders(folder);
  if (error) {
    return std::unexpected(fmt::format("Fail to create directories: {} (os error {}, kind {})",
                                       error.message(), error.value(), error_kind(error.value())));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> get_app_data_dir() {
  auto base = base_folder();
  // Reached only when none of APPDATA, XDG_CONFIG_HOME or HOME gives a base.
  if (!base) return std::unexpected(std::string("Fail to access APPDATA dir."));
  auto folder = *base / "BrevaLink";
  // The message from ensure_directory is passed on unchanged.
  if (auto made = ensure_directory(folder); !made) return std::unexpected(made.error());
  return folder;
}

}  // namespace brevalink
