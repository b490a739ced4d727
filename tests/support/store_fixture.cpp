/*
 * Implements the database test helpers. ScopedEnv and TempFolder each undo their work in the
 * destructor: the old environment value comes back, and the folder is removed recursively.
 * TempAppFolder combines them, pointing APPDATA at its own folder and holding use_app_data_dir
 * true for its lifetime. RawDatabase opens, or creates, a SQLite file on a connection of its own
 * and returns query results as text.
 */
#include "support/store_fixture.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>

#include "lib/process-flags.hpp"

namespace brevalink::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // getenv's pointer is copied into saved_ now, because the setenv or unsetenv below may change
  // the storage it points to.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// A variable that was absent before is removed again rather than left set to an empty text.
ScopedEnv::~ScopedEnv() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

TempFolder::TempFolder() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must live in a writable string
  // whose data() is passed.
  std::string pattern = (std::filesystem::temp_directory_path() / "brevalink-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Removal errors go to the ignored error_code, so destruction never throws, even when the folder
  // is already gone.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// folder_ is declared before env_, so the folder exists when env_ reads its path; destruction runs
// the other way, restoring APPDATA before the folder is removed.
TempAppFolder::TempAppFolder()
    : env_("APPDATA", folder_.path().string()), saved_use_app_data_dir_(use_app_data_dir) {
  use_app_data_dir = true;
}

TempAppFolder::~TempAppFolder() { use_app_data_dir = saved_use_app_data_dir_; }

std::filesystem::path TempAppFolder::database() const {
  return folder_.path() / "BrevaLink" / "db" / "application.v2.1.db";
}

RawDatabase::RawDatabase(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  // The program's connection may be writing: its lock is waited for, as its own connection does.
  sqlite3_busy_timeout(db_, 10000);
}

RawDatabase::~RawDatabase() { sqlite3_close(db_); }

std::string RawDatabase::exec(const std::string& sql) {
  // An empty result means success; on failure the message comes from the connection's latest
  // error.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return {};
  return sqlite3_errmsg(db_);
}

std::vector<std::vector<std::string>> RawDatabase::query(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  // The loop stops at SQLITE_DONE or at any error; a step that fails partway returns the rows read
  // so far without throwing.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    for (int index = 0; index < sqlite3_column_count(statement); ++index) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      // sqlite3_column_text gives a null pointer for a NULL value, which becomes the text "NULL".
      row.emplace_back(text ? text : "NULL");
    }
  }
  sqlite3_finalize(statement);
  return rows;
}

}  // namespace brevalink::testing
