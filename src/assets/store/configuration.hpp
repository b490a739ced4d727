// The settings that live outside the database: read once from the settings file in the
// data folder, each overridable by the environment variable BREVALINK_<NAME>.
//
// The file holds one setting per line, "name = value"; blank lines and lines whose first
// non-blank character is '#' are skipped, and so is a UTF-8 byte-order mark at its start.
// Every other module asks configuration().
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevalink {

struct Configuration {
  std::string server_base_address;
  std::string server_access_token;  // never printed, logged or shown
  std::string datamap_key;
  std::string support_page_address;
  std::string installer_signing_key;
  std::string server_ca_file;
};

// The environment variables that override the settings begin with this.
inline constexpr std::string_view settings_environment_prefix = "BREVALINK_";

// The settings file, in the data folder.
inline constexpr const char* settings_file_name = "brevalink.conf";

// Looks up an environment variable; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_environment(const std::string& name);

// Parses the text of a settings file; a line holding a NUL byte is a bad line. The error
// names the file and the line; it never quotes the line, which may hold the access token.
std::expected<Configuration, std::string> parse_configuration(std::string_view text,
                                                              std::string_view file_name);

// Reads the file (a missing file gives empty values; anything but a regular file of at
// most 1 MiB, or a link to one, "cannot be read", a link to nothing too) and applies the
// environment overrides.
std::expected<Configuration, std::string> read_configuration(const std::string& file_name,
                                                             const EnvironmentLookup& environment);

// The process's configuration, read on first use; an unset value is empty. When the
// settings file cannot be read or parsed, only the environment overrides are set and
// configuration_error() tells why.
const Configuration& configuration();
const std::optional<std::string>& configuration_error();

}  // namespace brevalink
