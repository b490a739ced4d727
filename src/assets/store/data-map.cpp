/*
 * Lists the .map files of map-data/ in the data folder and picks the one written longest ago. It
 * records that file's name under a mutex, decrypts the file with the key built once from the
 * datamap_key setting, and loads the result into reverse_tree. Directory entries are read with
 * readdir and statx, and their times are turned into counts of 100 ns steps from 1601.
 * append_quoted and format_directory_information give those records a printable form for debug
 * lines.
 */
#include "assets/store/data-map.hpp"

#include "assets/store/configuration.hpp"
#include "assets/store/data-folder.hpp"
#include "lib/BrevaLinkEncryptionEngine.V4.hpp"
#include "lib/ReverseTree.V13.hpp"
#include "lib/process-flags.hpp"
#include "lib/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace brevalink {

namespace {

constexpr const char* datamap_folder = "./map-data/";
constexpr const char* datamap_extension = "map";

// Guards datamap_name, which load_data_map writes and current_datamap_name copies, possibly from
// other threads.
std::mutex datamap_name_mutex;
std::optional<std::string> datamap_name;

std::uint64_t file_time(const statx_timestamp& time) {
  constexpr std::int64_t seconds_from_1601_to_1970 = 11644473600;
  // Times before 1601 have no place on this scale and read as 0. For example, tv_sec 1 and tv_nsec
  // 500 give (1 + 11644473600) × 10,000,000 + 5 = 116444736010000005.
  if (time.tv_sec < -seconds_from_1601_to_1970) return 0;
  return static_cast<std::uint64_t>(time.tv_sec + seconds_from_1601_to_1970) * 10'000'000 + time.tv_nsec / 100;
}

// Bytes that are not valid UTF-8 give an empty string rather than a repaired one, so an extension
// like that never equals the filter.
std::string utf8_or_empty(std::string text) { return is_valid_utf8(text) ? std::move(text) : std::string(); }

// A file name need not be UTF-8; the line shows it as the lossy text used everywhere else.
void append_quoted(std::string& out, const std::string& raw) {
  const std::string text = to_utf8_lossy(raw);
  out.push_back('"');
  // Bytes are taken as unsigned, so 0x80 and above pass through as parts of UTF-8 characters,
  // while control bytes and DEL become \xNN escapes.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

}  // namespace

std::string format_directory_information(const directoryInformation& entry) {
  std::string out = "directoryInformation { path: ";
  append_quoted(out, entry.path);
  out += ", name: ";
  append_quoted(out, entry.name);
  out += ", extention: ";
  append_quoted(out, entry.extention);
  // The doubled closing brace is fmt's escape for a literal '}' that ends the text.
  out += fmt::format(", creation_time: {}, last_access_time: {}, last_write_time: {}, file_size: {} }}",
                     entry.creation_time, entry.last_access_time, entry.last_write_time, entry.file_size);
  return out;
}

std::optional<std::vector<directoryInformation>> list_directory(
    const std::string& folder, const std::optional<std::string>& extension) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A missing path or a non-folder gives nothing before opendir is tried, and the error code keeps
  // this from throwing.
  if (!fs::is_directory(folder, error)) return std::nullopt;
  // The unique_ptr runs closedir on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
  if (!listing) return std::nullopt;

  std::vector<directoryInformation> entries;
  // An entry that cannot be read is passed over and the listing goes on; only a listing
  // that keeps failing ends early.
  constexpr int kFailuresInARow = 8;
  for (int failures = 0; failures < kFailuresInARow;) {
    // readdir returns null both at the end and on an error, and only errno tells the two apart, so
    // errno is cleared before each call.
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (!entry) {
      if (errno == 0) break;  // the end
      ++failures;
      continue;
    }
    failures = 0;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;

    std::string entry_extension = fs::path(name).extension().string();
    // extension() keeps the dot, so "a.map" gives ".map", stored as "map". "README" gives an empty
    // extension.
    if (!entry_extension.empty()) entry_extension.erase(0, 1);
    entry_extension = utf8_or_empty(std::move(entry_extension));
    if (extension && *extension != entry_extension) continue;

    const std::string path = (fs::path(folder) / name).string();
    struct statx status {};
    // With flags 0, statx follows links, so a link to a file is listed with its target's times and
    // size. An entry that vanished or cannot be queried is skipped.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) continue;
    if (S_ISDIR(status.stx_mode)) continue;
    // Where the file system keeps no birth time, the last status change stands in for it.
    const statx_timestamp& created = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime;
    entries.push_back(directoryInformation{
        .path = path,
        .name = utf8_or_empty(name),
        .extention = entry_extension,
        .creation_time = file_time(created),
        .last_access_time = file_time(status.stx_atime),
        .last_write_time = file_time(status.stx_mtime),
        .file_size = status.stx_size,
    });
  }
  // The sort is stable, so files with the same write time keep the order readdir gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.last_write_time < b.last_write_time;
  });
  return entries;
}

const std::expected<DatamapKey, std::string>& datamap_key() {
  // A failed build is kept as well, so every later call returns the same error without building
  // again.
  static const std::expected<DatamapKey, std::string> key = build_datamap_key(configuration().datamap_key);
  return key;
}

std::expected<void, std::string> load_data_map() {
  const std::string folder = data_file(datamap_folder);
  const auto entries = list_directory(folder, std::string(datamap_extension));
  // Started from a folder it did not expect, the user learns where the program looked.
  if (!entries) {
    debug_printf("Data map folder cannot be read: {}", absolute_name(folder));
    return std::unexpected(std::string("Data map directory accessing error!"));
  }
  if (entries->empty()) {
    debug_printf("No data map file (*.{}) in {}", datamap_extension, absolute_name(folder));
    return std::unexpected(std::string("Datamap files access error!"));
  }
  // After the sort, front() is the least recently written .map file.
  const directoryInformation& chosen = entries->front();
  {
    std::lock_guard lock(datamap_name_mutex);
    // The name is recorded before the key or the decryption is tried, so it names the chosen file
    // even when loading then fails.
    datamap_name = chosen.name;
  }
  engine_debug_printf("Datamap Name: {}", chosen.name);
  engine_debug_printf("Access Datamap: {}", chosen);

  const auto& key = datamap_key();
  if (!key) return std::unexpected(key.error());
  // reverse_tree is changed only after both the key and the decryption succeed.
  auto document = decrypt_datamap_file(*key, chosen.path);
  if (!document) return std::unexpected(std::move(document.error()));
  load_reverse_tree(reverse_tree, *document);
  return {};
}

std::optional<std::string> current_datamap_name() {
  std::lock_guard lock(datamap_name_mutex);
  return datamap_name;
}

}  // namespace brevalink
