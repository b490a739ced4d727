// Downloads one file over HTTP(S) into a folder, named after the last segment of the
// link's path, reporting the whole percent done as it goes.
#pragma once

#include <chrono>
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

// How long a download waits for the other side; shorter only in tests.
struct DownloadLimits {
  // To connect, the TLS handshake included.
  std::chrono::milliseconds connect{std::chrono::seconds(60)};
  // For the next byte once connected: a transfer that receives nothing at all for this long
  // is given up, one that is slow but still delivers never is.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
};

// The full path of the downloaded file, or the error text. Only HTTPS is fetched, also
// after a redirect. The file is written under a fresh name in the folder and renamed into
// place once complete, so nothing already there, a link included, is ever written through,
// and a failed transfer leaves nothing behind. A length announced larger than the folder's
// free space fails before the body is read. `ca_file` as make_https_client takes it.
std::expected<std::filesystem::path, std::string> download_file(std::filesystem::path target_folder,
                                                                std::string_view link,
                                                                const std::string& ca_file,
                                                                ProgressCallback progress,
                                                                DownloadLimits limits = {});

// The file name that download_file saves a link under: the last segment of the parsed,
// still percent-encoded path; "File name error" when there is none or it holds ':'.
std::expected<std::string, std::string> download_file_name(std::string_view link);

// The address of the link's detached signature: the request that download_file sends for
// the link, byte for byte, with ".sig" appended to its path (the query stays, the
// fragment, which is never sent, goes).
std::expected<std::string, std::string> signature_link(std::string_view link);

}  // namespace brevalink
