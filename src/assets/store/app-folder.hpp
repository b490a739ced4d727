// The per-user application folder, which holds the database folder and the lock file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace brevalink {

// "APPDATA" when set (an empty value is a relative folder), otherwise $XDG_CONFIG_HOME,
// otherwise $HOME/.config, joined with "BrevaLink"; created private with its parents when
// nothing is there. Computed afresh on every call.
std::expected<std::filesystem::path, std::string> get_app_data_dir();

// Creates the folder with every missing parent, each of mode 0700 whatever the umask,
// unless something exists at the path.
std::expected<void, std::string> ensure_directory(const std::filesystem::path& folder);

}  // namespace brevalink
