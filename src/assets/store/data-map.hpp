// Finds the data-map file in map-data/ of the data folder, opens it and loads it into the
// reverse tree.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/BrevaLinkEncryptionEngine.V4.hpp"

namespace brevalink {

// The process's key, built once from the datamap_key setting on first use.
const std::expected<DatamapKey, std::string>& datamap_key();

// One file found in a folder. Times are Windows file times: 100 ns steps since 1601-01-01 UTC.
struct directoryInformation {
  std::string path;       // the folder joined with the file name
  std::string name;       // empty when it is not valid UTF-8
  std::string extention;  // without its dot; empty when none or not valid UTF-8
  std::uint64_t creation_time = 0;
  std::uint64_t last_access_time = 0;
  std::uint64_t last_write_time = 0;
  std::uint64_t file_size = 0;
};

// directoryInformation { path: "..", name: "..", extention: "..", creation_time: 1, ... }
std::string format_directory_information(const directoryInformation& entry);

// The files of a folder (sub-folders and unreadable entries left out), only those with the
// given extension when one is given (case-sensitive), oldest write first. Nothing when the
// folder cannot be read.
std::optional<std::vector<directoryInformation>> list_directory(
    const std::string& folder, const std::optional<std::string>& extension);

// Loads the least recently written map-data/*.map of the data folder into reverse_tree; a
// folder that cannot be read or holds no data map is named in a debug line.
std::expected<void, std::string> load_data_map();

// The name of the file chosen by the last load_data_map; nothing before one ran.
std::optional<std::string> current_datamap_name();

}  // namespace brevalink

template <>
struct fmt::formatter<brevalink::directoryInformation> : fmt::formatter<std::string> {
  auto format(const brevalink::directoryInformation& entry, format_context& ctx) const {
    return fmt::formatter<std::string>::format(brevalink::format_directory_information(entry), ctx);
  }
};
