#include "lib/download-sys.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "lib/https-client.hpp"

namespace brevalink {
namespace {

std::string system_error_text() { return fmt::format("Error: {}", std::strerror(errno)); }

std::expected<CurlUrl, std::string> parse_url(std::string_view link) {
  CurlUrl url(curl_url());
  if (!url) return std::unexpected(std::string("Url Parsing Error: out of memory"));
  const std::string text(link);
  // URLENCODE writes blanks and other bytes a URL cannot hold as %XX, as a browser does.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE);
      rc != CURLUE_OK)
    return std::unexpected(fmt::format("Url Parsing Error: {}", curl_url_strerror(rc)));
  return url;
}

// The parsed, still percent-encoded path.
std::optional<std::string> url_path(CURLU* url) {
  char* path = nullptr;
  if (curl_url_get(url, CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr) return std::nullopt;
  std::string text(path);
  curl_free(path);
  return text;
}

struct ParsedLink {
  CurlUrl url;
  std::string file_name;
};

std::expected<ParsedLink, std::string> parse_link(std::string_view link) {
  auto url = parse_url(link);
  if (!url) return std::unexpected(url.error());
  const auto path = url_path(url->get());
  if (!path) return std::unexpected(std::string("File name error"));
  const std::size_t slash = path->rfind('/');
  std::string name = path->substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name.find(':') != std::string::npos)
    return std::unexpected(std::string("File name error"));
  return ParsedLink{std::move(*url), std::move(name)};
}

// The transfer's own file, made new beside the target under a name nobody else knows, so
// that a link or file planted at the target is never opened. It goes into place with a
// rename (which replaces a link instead of following it), or is removed.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  bool is_open() const { return fd_ >= 0; }

  std::expected<void, std::string> create(const std::filesystem::path& target) {
    // A name of its own, not the target's with more added: the target's may already be as
    // long as the file system allows.
    std::string pattern = (target.parent_path() / ".download-XXXXXX").string();
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(system_error_text());
    fd_ = fd;
    path_ = std::move(pattern);
    return {};
  }

  std::expected<void, std::string> write_all(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return std::unexpected(system_error_text());
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return {};
  }

  std::expected<void, std::string> move_to(const std::filesystem::path& target) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(system_error_text());
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(system_error_text());
    path_.clear();
    return {};
  }

 private:
  int fd_ = -1;
  std::string path_;
};

using Clock = std::chrono::steady_clock;

// Everything the transfer's callbacks share.
struct Transfer {
  CURL* handle = nullptr;
  std::filesystem::path target;
  ProgressCallback progress;
  std::chrono::milliseconds idle_limit{};
  std::optional<Clock::time_point> last_byte;  // nothing until a connection is up
  bool stalled = false;
  std::optional<std::string> error;  // set when a callback stopped the transfer
  bool existing_file = false;         // the file on disk already has the announced size
  bool head_done = false;
  FinalHead final_head;
  PartFile file;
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
  // Only a regular file counts as an earlier download: a link is not followed.
  const auto existing = std::filesystem::symlink_status(t.target, ec);
  if (ec && existing.type() != std::filesystem::file_type::not_found) {
    t.error = fmt::format("Error: {}", ec.message());
    return false;
  }
  if (std::filesystem::is_regular_file(existing)) {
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
  // Better at once than after filling the folder. When the free space cannot be read, the
  // writes will tell.
  const auto space = std::filesystem::space(t.target.parent_path(), ec);
  if (!ec && space.available < t.announced) {
    t.error = fmt::format("Error: {}", std::strerror(ENOSPC));
    return false;
  }
  if (auto created = t.file.create(t.target); !created) {
    t.error = created.error();
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  t.last_byte = Clock::now();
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
  t.last_byte = Clock::now();
  if (!t.file.is_open()) return 0;
  if (bytes == 0) return 0;
  if (auto written = t.file.write_all(data, bytes); !written) {
    t.error = written.error();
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

// Runs once per request, when its connection is up: from here on the idle limit counts.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->last_byte = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl calls this at least about once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  t.stalled = t.last_byte && Clock::now() - *t.last_byte >= t.idle_limit;
  return t.stalled ? 1 : 0;
}

}  // namespace

std::expected<std::string, std::string> download_file_name(std::string_view link) {
  auto parsed = parse_link(link);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->file_name);
}

std::expected<std::string, std::string> signature_link(std::string_view link) {
  auto url = parse_url(link);
  if (!url) return std::unexpected(url.error());
  curl_url_set(url->get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (CURLUcode rc = curl_url_get(url->get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK || text == nullptr)
    return std::unexpected(fmt::format("Url Parsing Error: {}", curl_url_strerror(rc)));
  std::string address(text);
  curl_free(text);
  // Spliced into the text, not set as a new path: that would rewrite the path's escapes
  // (%7E as %7e), and a server may match paths byte for byte. A parsed path holds no '?',
  // so the first one after the host starts the query.
  const std::size_t host_start = address.find("://");
  const std::size_t query = address.find('?', host_start == std::string::npos ? 0 : host_start + 3);
  address.insert(query == std::string::npos ? address.size() : query, ".sig");
  return address;
}

std::expected<std::filesystem::path, std::string> download_file(std::filesystem::path target_folder,
                                                                std::string_view link,
                                                                const std::string& ca_file,
                                                                ProgressCallback progress,
                                                                DownloadLimits limits) {
  auto parsed = parse_link(link);
  if (!parsed) return std::unexpected(parsed.error());
  auto client = make_https_client(ca_file);
  if (!client) return std::unexpected(fmt::format("Error: {}", client.error()));

  Transfer t;
  t.handle = client->get();
  t.target = target_folder / parsed->file_name;
  t.progress = std::move(progress);
  t.idle_limit = limits.idle;
  CURL* h = client->get();
  curl_easy_setopt(h, CURLOPT_CURLU, parsed->url.get());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);  // a transfer takes as long as it needs
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // ... as long as bytes keep coming. libcurl's own low-speed limit averages, and would cut
  // a transfer that sends a byte every two seconds.
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(download_block_size));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  if (t.existing_file) return t.target;
  // On every failure below, the part file goes with `t`: a short file would only fill the
  // folder, and the next attempt starts over anyway.
  if (t.error) return std::unexpected(*t.error);
  if (t.stalled || rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(std::string("Fail downloading full package."));
  if (rc == CURLE_PARTIAL_FILE) {
    // The connection closed early: the body simply ended, and the count says it is short.
  } else if (rc != CURLE_OK) {
    return std::unexpected(fmt::format("Error: {}", curl_easy_strerror(rc)));
  }
  if (!t.head_done || !t.file.is_open()) return std::unexpected(std::string("Error: File access error."));
  if (t.received < t.announced) return std::unexpected(std::string("Fail downloading full package."));
  if (auto moved = t.file.move_to(t.target); !moved) return std::unexpected(moved.error());
  return t.target;
}

}  // namespace brevalink
