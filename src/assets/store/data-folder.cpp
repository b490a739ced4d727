/*
 * Decides once per process which folder data files are read from, and joins names onto it. An
 * empty path stands for the working directory, and names then pass through unchanged.
 * choose_data_folder keeps the working directory in dev mode or when it holds map-data/. Otherwise
 * it uses the installed folder beside the executable, but only when that folder exists.
 */
#include "assets/store/data-folder.hpp"

#include <system_error>

#include "lib/process-flags.hpp"
#include "platform/executable-folder.hpp"

namespace brevalink {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable path counts as not a folder, and the error code keeps the call from
// throwing.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

fs::path installed_data_folder(const fs::path& executable_folder) {
  return (executable_folder / BREVALINK_DATA_FROM_BINDIR).lexically_normal();
}

fs::path choose_data_folder(bool dev, const fs::path& working_directory,
                            const std::optional<fs::path>& executable_folder) {
  if (dev || is_folder(working_directory / "map-data") || !executable_folder) return {};
  fs::path installed = installed_data_folder(*executable_folder);
  if (!is_folder(installed)) return {};
  return installed;
}

const fs::path& data_folder() {
  // Dev mode is the opposite of use_app_data_dir. The static is set on the first call, so that
  // flag must be final before any data file is named.
  static const fs::path folder = choose_data_folder(!use_app_data_dir, ".", platform::executable_folder());
  return folder;
}

std::string data_file_in(const fs::path& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  // "./images/x.png" becomes folder/images/x.png rather than folder/./images/x.png.
  if (name.starts_with("./")) name.remove_prefix(2);
  return (folder / name).string();
}

std::string data_file(std::string_view name) { return data_file_in(data_folder(), name); }

std::string absolute_name(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return (error ? fs::path(path) : absolute.lexically_normal()).string();
}

std::string picture_file(std::string_view name) {
  std::string path = data_file(name);
  std::error_code error;
  if (!fs::exists(path, error)) debug_printf("Picture not found: {}", absolute_name(path));
  return path;
}

}  // namespace brevalink
