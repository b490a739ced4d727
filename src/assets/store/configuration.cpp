#include "assets/store/configuration.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assets/store/data-folder.hpp"

namespace brevalink {

namespace {

struct Field {
  const char* name;
  std::string Configuration::*member;
};

constexpr std::array<Field, 6> fields{{
    {"server_base_address", &Configuration::server_base_address},
    {"server_access_token", &Configuration::server_access_token},
    {"datamap_key", &Configuration::datamap_key},
    {"support_page_address", &Configuration::support_page_address},
    {"installer_signing_key", &Configuration::installer_signing_key},
    {"server_ca_file", &Configuration::server_ca_file},
}};

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string environment_name(std::string_view name) {
  std::string result(settings_environment_prefix);
  for (char c : name) result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return result;
}

void apply_environment(Configuration& values, const EnvironmentLookup& environment) {
  for (const Field& field : fields) {
    if (auto value = environment(environment_name(field.name))) values.*field.member = *value;
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A few settings take a few hundred bytes; anything this large is not a settings file.
constexpr std::size_t settings_file_size_limit = 1024 * 1024;

// The file's text, or nothing when there is no file. The open does not wait (for reading,
// a FIFO would block it until some writer came), and nothing is read before the file is
// known to be a regular one within the size limit; a link to a regular file is followed,
// a link to nothing is no missing file but one that cannot be read.
std::expected<std::optional<std::string>, std::string> read_settings_text(const std::string& file_name) {
  auto cannot_be_read = [&] {
    return std::unexpected(fmt::format("Settings file error: {}: cannot be read", file_name));
  };
  const FileDescriptor file(::open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    const int open_error = errno;
    struct stat entry {};
    if (open_error == ENOENT && ::lstat(file_name.c_str(), &entry) == 0) return cannot_be_read();
    if (open_error == ENOENT || open_error == ENOTDIR) return std::nullopt;
    if (open_error == EACCES || open_error == EPERM) return cannot_be_read();
    return std::unexpected(fmt::format("Settings file error: {}: {}", file_name, std::strerror(open_error)));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return cannot_be_read();
  if (static_cast<std::uintmax_t>(info.st_size) > settings_file_size_limit) return cannot_be_read();
  // The file may grow after the size was taken: one byte past the limit is enough to know.
  std::string text(settings_file_size_limit + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t count = ::read(file.get(), text.data() + length, text.size() - length);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return cannot_be_read();
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
  }
  if (length > settings_file_size_limit) return cannot_be_read();
  text.resize(length);
  return text;
}

struct Loaded {
  Configuration values;
  std::optional<std::string> error;
};

const Loaded& loaded() {
  static const Loaded instance = [] {
    Loaded result;
    auto read = read_configuration(data_file(settings_file_name), process_environment);
    if (read) {
      result.values = std::move(*read);
    } else {
      result.error = std::move(read.error());
      apply_environment(result.values, process_environment);
    }
    return result;
  }();
  return instance;
}

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

std::expected<Configuration, std::string> parse_configuration(std::string_view text,
                                                              std::string_view file_name) {
  // Some editors begin a UTF-8 file with a byte-order mark.
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  Configuration values;
  std::array<bool, fields.size()> seen{};
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto fail = [&](std::string_view why) {
      return std::unexpected(fmt::format("Settings file error: {} line {}: {}", file_name, line_number, why));
    };
    // A value with a NUL would be cut short wherever it is handed on as a C string.
    if (line.find('\0') != std::string_view::npos) return fail("expected name = value");
    if (line.empty() || line.front() == '#') continue;

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("expected name = value");
    const std::string_view name = trim(line.substr(0, equals));
    std::size_t index = 0;
    while (index < fields.size() && name != fields[index].name) ++index;
    if (index == fields.size()) return fail("unknown setting name");
    if (seen[index]) return fail(fmt::format("{} is given twice", fields[index].name));
    seen[index] = true;
    values.*fields[index].member = std::string(trim(line.substr(equals + 1)));
  }
  return values;
}

std::expected<Configuration, std::string> read_configuration(const std::string& file_name,
                                                             const EnvironmentLookup& environment) {
  Configuration values;
  auto text = read_settings_text(file_name);
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text) {
    auto parsed = parse_configuration(**text, file_name);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    values = std::move(*parsed);
  }
  apply_environment(values, environment);
  return values;
}

const Configuration& configuration() { return loaded().values; }

const std::optional<std::string>& configuration_error() { return loaded().error; }

}  // namespace brevalink
