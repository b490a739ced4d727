// Test helpers for the settings database: a private application folder, environment
// values set for one scope, and a raw SQLite connection to read the file back with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace brevalink::testing {

// Sets (or with nullopt unsets) an environment value; restores the old one on exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A new empty folder under /tmp, removed with its content on exit.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// APPDATA pointed at a new temporary folder, with use_app_data_dir set.
class TempAppFolder {
 public:
  TempAppFolder();
  ~TempAppFolder();
  const std::filesystem::path& appdata() const { return folder_.path(); }
  std::filesystem::path database() const;

 private:
  TempFolder folder_;
  ScopedEnv env_;
  bool saved_use_app_data_dir_;
};

// A connection of the test's own, apart from the store's; makes the file's folder.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& file);
  ~RawDatabase();
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  // Runs the statements; gives SQLite's error message, empty on success.
  std::string exec(const std::string& sql);
  // Every value as text ("NULL" for a NULL); one inner vector per row.
  std::vector<std::vector<std::string>> query(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace brevalink::testing
