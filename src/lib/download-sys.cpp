#include "lib/download-sys.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "lib/https-client.hpp"

namespace brevalink {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct ParsedLink {
  CurlUrl url;
  std::string file_name;
};

std::expected<ParsedLink, std::string> parse_link(std::string_view link) {
  CurlUrl url(curl_url());
  if (!url) return std::unexpected(std::string("Url Parsing Error: out of memory"));
  const std::string text(link);
  // URLENCODE writes blanks and other bytes a URL cannot hold as %XX, as a browser does.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE);
      rc != CURLUE_OK)
    return std::unexpected(fmt::format("Url Parsing Error: {}", curl_url_strerror(rc)));
  char* path = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr)
    return std::unexpected(std::string("File name error"));
  std::string_view full(path);
  std::string name(full.substr(full.rfind('/') == std::string_view::npos ? 0 : full.rfind('/') + 1));
  curl_free(path);
  if (name.empty() || name.find(':') != std::string::npos)
    return std::unexpected(std::string("File name error"));
  return ParsedLink{std::move(url), std::move(name)};
}

// Everything the transfer's callbacks share.
struct Transfer {
  CURL* handle = nullptr;
  std::filesystem::path target;
  ProgressCallback progress;
  std::optional<std::string> error;  // set when a callback stopped the transfer
  bool existing_file = false;         // the file on disk already has the announced size
  bool head_done = false;
  FinalHead final_head;
  File file;
  std::uint64_t announced = 0;
  std::uint64_t received = 0;
  std::uint32_t last_percent = 0;
};

// Runs once the final head is in: status, length, the existing file, then the new file.
bool start_body(Transfer& t, long status) {
  if (status < 200 || status > 299) {
    t.error = fmt::format("Error: HTTP status {}", status);
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) {
    t.error = "Error: File access error.";
    return false;
  }
  t.announced = static_cast<std::uint64_t>(length);
  std::error_code ec;
  if (std::filesystem::exists(t.target, ec)) {
    const auto size = std::filesystem::file_size(t.target, ec);
    if (ec) {
      t.error = fmt::format("Error: {}", ec.message());
      return false;
    }
    if (size == t.announced) {
      t.existing_file = true;
      return false;
    }
  }
  t.file.reset(std::fopen(t.target.c_str(), "wb"));
  if (!t.file) {
    t.error = fmt::format("Error: {}", std::strerror(errno));
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  long status = 0;
  if (!t.head_done && t.final_head.complete(t.handle, std::string_view(data, bytes), status)) {
    t.head_done = true;
    if (!start_body(t, status)) return 0;
  }
  return bytes;
}

// libcurl hands the body over in blocks of at most its receive buffer, set to the block
// size; each block is on disk before the next one is read.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!t.file) return 0;
  if (bytes == 0) return 0;
  if (std::fwrite(data, 1, bytes, t.file.get()) != bytes) {
    t.error = fmt::format("Error: {}", std::strerror(errno));
    return 0;
  }
  t.received += bytes;
  if (t.announced > 0) {
    const auto percent = static_cast<std::uint32_t>(t.received * 100 / t.announced);
    if (percent != t.last_percent) {
      t.last_percent = percent;
      if (t.progress) t.progress(percent);
    }
  }
  return bytes;
}

}  // namespace

std::expected<std::string, std::string> download_file_name(std::string_view link) {
  auto parsed = parse_link(link);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->file_name);
}

std::expected<std::filesystem::path, std::string> download_file(std::filesystem::path target_folder,
                                                                std::string_view link,
                                                                ProgressCallback progress) {
  auto parsed = parse_link(link);
  if (!parsed) return std::unexpected(parsed.error());
  auto client = make_https_client();
  if (!client) return std::unexpected(fmt::format("Error: {}", client.error()));

  Transfer t;
  t.handle = client->get();
  t.target = target_folder / parsed->file_name;
  t.progress = std::move(progress);
  CURL* h = client->get();
  curl_easy_setopt(h, CURLOPT_CURLU, parsed->url.get());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);  // a transfer takes as long as it needs
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(download_block_size));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  if (t.existing_file) return t.target;
  if (t.error) return std::unexpected(*t.error);
  if (rc == CURLE_PARTIAL_FILE) {
    // The connection closed early: the body simply ended, and the count says it is short.
  } else if (rc != CURLE_OK) {
    return std::unexpected(fmt::format("Error: {}", curl_easy_strerror(rc)));
  }
  if (!t.head_done || !t.file) return std::unexpected(std::string("Error: File access error."));
  if (std::fflush(t.file.get()) != 0) return std::unexpected(fmt::format("Error: {}", std::strerror(errno)));
  t.file.reset();
  if (t.received < t.announced) return std::unexpected(std::string("Fail downloading full package."));
  return t.target;
}

}  // namespace brevalink
