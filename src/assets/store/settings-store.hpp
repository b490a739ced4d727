// The settings database: the `settings` and `softwares_list` tables in one SQLite file.
// Every operation opens its own connection on the caller's thread and closes it at its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace brevalink {

// One column value; a SQL NULL has none.
using SqlBytes = std::vector<std::uint8_t>;
using SqlValue = std::variant<std::int64_t, double, std::string, SqlBytes>;

// Column name to value; NULL columns are absent.
using SqlRow = std::map<std::string, SqlValue, std::less<>>;
using SqlRows = std::vector<SqlRow>;

// A row of either table. The texts refer to the row they came from: valid while it lives.
struct AppRecord {
  std::uint64_t id = 0;
  std::string_view name;
  std::string_view label;
  bool active = false;
};

// An open connection; closed (busy handler cleared first) when destroyed.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

// "./db/./application.v2.1.db" while use_app_data_dir is clear, otherwise the file in the
// application folder's `db` folder, which is created when missing.
std::expected<std::string, std::string> get_database_path();

std::expected<Connection, std::string> open_database(const std::string& path);
std::expected<SqlRows, std::string> select_rows(Connection& connection, std::string_view sql);
std::expected<void, std::string> execute_sql(Connection& connection, std::string_view sql);

// Create the table when missing and fill it with its default rows when it holds none.
std::expected<SqlRows, std::string> create_softwares_table(Connection& connection);
std::expected<SqlRows, std::string> create_settings_table(Connection& connection);

std::expected<SqlRows, std::string> list_softwares();
std::expected<SqlRows, std::string> list_settings();

std::expected<void, std::string> set_software_active(std::uint64_t id, bool active);
std::expected<void, std::string> set_setting_active(std::uint64_t id, bool active);

std::optional<AppRecord> convert_row_to_app_record(const SqlRow& row);

// At the program's end: waits up to `limit` until no listing or update has its connection
// open and holds back every later one, so that the process ends between statements. Gives
// whether that came in time.
bool close_database_for_end(std::chrono::milliseconds limit);

}  // namespace brevalink
