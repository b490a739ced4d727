// Downloads one file over HTTP(S) into a folder, named after the last segment of the
// link's path, reporting the whole percent done as it goes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brevalink {

// Called with the percent done, on the downloading thread, at most once per value.
using ProgressCallback = std::function<void(std::uint32_t)>;

inline constexpr std::size_t download_block_size = 81920;

// The full path of the downloaded file, or the error text.
std::expected<std::filesystem::path, std::string> download_file(std::filesystem::path target_folder,
                                                                std::string_view link,
                                                                ProgressCallback progress);

// The file name that download_file saves a link under: the last segment of the parsed,
// still percent-encoded path; "File name error" when there is none or it holds ':'.
std::expected<std::string, std::string> download_file_name(std::string_view link);

}  // namespace brevalink
