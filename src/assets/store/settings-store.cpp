/*
 * Keeps the softwares_list and settings tables in one SQLite file, and lists, fills and updates
 * them behind a shared gate. Each public listing or update opens its own Connection, runs SQL text
 * formatted from a Table's templates, and closes the connection on return. run_select turns result
 * rows into maps from column name to SqlValue, and convert_row_to_app_record turns those maps into
 * AppRecords. A table that lists no rows is created and filled with its defaults under an
 * immediate write transaction. close_database_for_end takes the gate alone, so that no listing or
 * update is under way when the process ends.
 */
#include "assets/store/settings-store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <shared_mutex>

#include "assets/store/app-folder.hpp"
#include "assets/store/default-rows.hpp"
#include "lib/process-flags.hpp"
#include "lib/utf8.hpp"

namespace brevalink {

namespace {

// Both tables live in this one file.
constexpr std::string_view kDatabaseFile = "./application.v2.1.db";

// Describes one table to the shared code below: SQL templates that fmt fills, the function that
// gives the default rows, and how to treat the CREATE result.
struct Table {
  std::string_view list_text;
  std::string_view create_text;
  std::string_view insert_text;  // name, label, active word
  std::string_view fill_list_text;
  std::string_view update_text;  // active word, id
  // A function pointer, so the constexpr Table can name the rows defined in the other file.
  std::span<const DefaultRow> (*defaults)();
  // `softwares_list` ignores what its CREATE TABLE gives: a table that cannot be listed
  // is filled all the same when it holds no rows, and the first refused INSERT is the
  // answer.
  bool ignores_create_result;
  std::string_view count_text;  // one column, "row_count"
};

// list_text serves list_table and fill_list_text serves create_and_fill. Here the two hold the
// same query.
constexpr Table kSoftwares{
    "SELECT rowid AS id, name,label,active FROM softwares_list",
    "CREATE TABLE softwares_list (name TEXT,label TEXT,active BOOLEAN)",
    "INSERT INTO softwares_list (name,label,active) VALUES ('{}','{}','{}')",
    "SELECT rowid AS id, name,label,active FROM softwares_list",
    "UPDATE softwares_list SET active={} WHERE rowid={}",
    default_softwares,
    true,
    "SELECT count(*) AS row_count FROM softwares_list",
};

constexpr Table kSettings{
    "SELECT rowid AS id,name,label,active FROM settings",
    "CREATE TABLE settings (name TEXT,label TEXT,active BOOLEAN)",
    "INSERT INTO settings (name,label,active) VALUES ('{}','{}','{}')",
    "SELECT rowid AS id, name,label,active FROM settings",
    "UPDATE settings SET active={} WHERE rowid={}",
    default_settings,
    false,
    "SELECT count(*) AS row_count FROM settings",
};

// convert_row_to_app_record reads these values back as active only for the text "true" or the
// integer 1.
std::string_view bool_word(bool value) { return value ? "true" : "false"; }

// A null handle (an open that could not get memory) is reported as SQLITE_NOMEM. The message must
// be read before another call on the connection replaces it.
std::string sqlite_error(sqlite3* db) {
  int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  if (!message) return fmt::format("code {}", code);
  return fmt::format("{} (code {})", message, code);
}

// Rows read before a failing step are kept, and end tells a caller whether the listing reached
// SQLITE_DONE.
struct Selection {
  SqlRows rows;
  int end = SQLITE_DONE;  // the step result that ended the loop
  std::string end_error;  // SQLite's words for it, read before the statement is finalized
};

class Statement {
 public:
  explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // sqlite3_finalize accepts a null statement and does nothing with it.
  ~Statement() { sqlite3_finalize(handle_); }
  sqlite3_stmt* get() const { return handle_; }

 private:
  sqlite3_stmt* handle_;
};

// Picks the variant alternative by the column's storage class. A NULL, or a text pointer that
// SQLite did not supply, gives nothing, and the column is then left out of the row.
std::optional<SqlValue> column_value(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return SqlValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
      return SqlValue(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      if (!text) return std::nullopt;
      // strlen stops at the first NUL, so text holding an embedded NUL is cut there before
      // to_utf8_lossy sees it.
      return SqlValue(to_utf8_lossy(std::string_view(text, std::strlen(text))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
      int size = sqlite3_column_bytes(statement, index);
      // A zero-length blob can come with a null pointer, so the range is then made empty rather
      // than starting from null.
      return SqlValue(SqlBytes(data, data + (data ? size : 0)));
    }
    default:
      return std::nullopt;
  }
}

std::expected<Selection, std::string> run_select(Connection& connection, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  std::string text(sql);
  // prepare needs NUL-terminated text, hence the copy. A prepare that succeeds but gives no
  // statement, as for empty or comment-only SQL, is treated as an error too.
  if (sqlite3_prepare_v2(connection.get(), text.c_str(), -1, &raw, nullptr) != SQLITE_OK || !raw) {
    sqlite3_finalize(raw);
    return std::unexpected(fmt::format("Select row error: {}", sqlite_error(connection.get())));
  }
  Statement statement(raw);
  int columns = sqlite3_column_count(raw);
  std::vector<std::string> names;
  // Names are read once before stepping, and a null name becomes an empty key.
  for (int index = 0; index < columns; ++index) {
    const char* name = sqlite3_column_name(raw, index);
    names.emplace_back(name ? name : "");
  }
  Selection selection;
  while (true) {
    int result = sqlite3_step(raw);
    // Any result other than SQLITE_ROW ends the loop. SQLITE_DONE marks a complete listing; any
    // other result keeps the rows read so far and records SQLite's text while the statement is
    // still alive.
    if (result != SQLITE_ROW) {
      selection.end = result;
      if (result != SQLITE_DONE) selection.end_error = sqlite_error(connection.get());
      break;
    }
    SqlRow row;
    for (int index = 0; index < columns; ++index) {
      // With duplicate column names the later column wins. A column with no value is absent from
      // the row rather than present as null.
      if (auto value = column_value(raw, index))
        row.insert_or_assign(names[index], std::move(*value));
    }
    selection.rows.push_back(std::move(row));
  }
  // Success here means only that the statement was prepared; callers must check end to know the
  // listing finished.
  return selection;
}

// True only when the table's rows can be counted and there are none.
bool holds_no_rows(Connection& connection, const Table& table) {
  auto counted = run_select(connection, table.count_text);
  // Only a single row whose row_count is the integer 0 counts as empty. A failed or partial count
  // is taken as holding rows, which blocks the fill.
  if (!counted || counted->end != SQLITE_DONE || counted->rows.size() != 1) return false;
  const auto found = counted->rows.front().find("row_count");
  return found != counted->rows.front().end() && std::holds_alternative<std::int64_t>(found->second) &&
         std::get<std::int64_t>(found->second) == 0;
}

// Fills the table under a write transaction, and only while it holds no rows: a listing
// that failed for a passing reason (another connection's lock) looks like an empty table,
// and must never add a second set of defaults.
std::expected<SqlRows, std::string> create_and_fill(Connection& connection, const Table& table) {
  // IMMEDIATE takes the write lock at once, so two connections cannot both see an empty table and
  // both insert defaults.
  if (auto begun = execute_sql(connection, "BEGIN IMMEDIATE"); !begun)
    return std::unexpected(begun.error());
  // Ends the transaction and ignores its own result. It is used only where an answer is already
  // decided.
  auto finish = [&](std::string_view sql) { (void)execute_sql(connection, sql); };

  // A table that exists already is no obstacle; an empty one is filled like a new one.
  auto created = execute_sql(connection, table.create_text);
  // The listing runs inside the transaction, so what it sees cannot change before the inserts.
  auto present = run_select(connection, table.fill_list_text);
  // For settings, a failed CREATE reports its own error, and a CREATE that succeeded reports the
  // listing's error.
  if (!present && !table.ignores_create_result) {
    finish("ROLLBACK");
    return std::unexpected(created ? present.error() : created.error());
  }
  // A table the listing cannot read may still hold rows (one made WITHOUT ROWID, say);
  // only one that holds none is filled.
  if (!present && !holds_no_rows(connection, table)) {
    finish("ROLLBACK");
    return std::unexpected(present.error());
  }
  // Rows are present because another connection filled the table or the earlier listing failed for
  // a passing reason. Those rows are returned and nothing is inserted.
  if (present && !present->rows.empty()) {
    finish("COMMIT");
    return std::move(present->rows);
  }
  // A listing that stopped early with no rows cannot prove the table is empty, so nothing is
  // inserted.
  if (present && present->end != SQLITE_DONE) {
    finish("ROLLBACK");
    return std::unexpected(fmt::format("Select row error: {}", present->end_error));
  }

  // Rows are inserted in the order of the defaults, so a new table gives them rowids 1, 2, 3 in
  // that order.
  for (const auto& row : table.defaults()) {
    auto inserted = execute_sql(connection, fmt::format(fmt::runtime(table.insert_text), row.name,
                                                        row.label, bool_word(row.active)));
    if (!inserted) {
      // The rows inserted before the failure stay.
      finish("COMMIT");
      return std::unexpected(inserted.error());
    }
  }
  if (auto committed = execute_sql(connection, "COMMIT"); !committed) {
    finish("ROLLBACK");
    return std::unexpected(committed.error());
  }
  // The table is listed again after the commit, outside the transaction, so the caller gets the
  // rows with their rowids.
  auto filled = select_rows(connection, table.fill_list_text);
  return filled;
}

// Held shared by each listing or update while its connection is open; taken alone at the
// program's end.
std::shared_timed_mutex& database_gate() {
  // A timed mutex, so that close_database_for_end can give up after its limit.
  static std::shared_timed_mutex gate;
  return gate;
}

std::expected<SqlRows, std::string> list_table(const Table& table) {
  // Held shared for the whole call, including opening and closing the connection.
  std::shared_lock in_use(database_gate());
  auto path = get_database_path();
  if (!path) return std::unexpected(path.error());
  auto connection = open_database(*path);
  if (!connection) return std::unexpected(connection.error());
  auto listed = run_select(*connection, table.list_text);
  // Any listed rows are returned as they are. No rows, or a failed listing, falls through to
  // create_and_fill, which checks again under the write lock.
  if (listed && !listed->rows.empty()) return std::move(listed->rows);
  return create_and_fill(*connection, table);
}

std::expected<void, std::string> set_active(const Table& table, std::uint64_t id, bool active) {
  std::shared_lock in_use(database_gate());
  auto path = get_database_path();
  if (!path) return std::unexpected(path.error());
  auto connection = open_database(*path);
  if (!connection) return std::unexpected(connection.error());
  // The id is formatted as an unsigned number and active as a bare word. An id that matches no row
  // still succeeds.
  return execute_sql(*connection,
                     fmt::format(fmt::runtime(table.update_text), bool_word(active), id));
}

// Converts a REAL id. NaN, zero and negatives give 0, values of 2^64 and above give the maximum,
// and anything else is truncated, so 3.9 gives 3.
std::uint64_t saturate(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Accepts one optional '+' followed only by decimal digits that fill the whole text. "+42" gives
// 42, while "++42", "-1", "42a", "" and any value too large for 64 bits give 0.
std::uint64_t parse_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Null when the row lacks the column.
const SqlValue* find(const SqlRow& row, std::string_view column) {
  auto found = row.find(column);
  return found == row.end() ? nullptr : &found->second;
}

}  // namespace

// The old handle goes to a local Connection whose destructor closes it when this function returns,
// after the new handle is in place. A self-move changes nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Connection closing(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  // A moved-from or never-opened Connection holds null and closes nothing.
  if (!handle_) return;
  sqlite3_busy_handler(handle_, nullptr, nullptr);
  sqlite3_close(handle_);
}

std::expected<std::string, std::string> get_database_path() {
  // Without the app data dir, the path is relative to the working directory and no folder is made
  // for it here.
  if (!use_app_data_dir) return (std::filesystem::path("./db") / kDatabaseFile).string();
  auto folder = get_app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  auto db_folder = *folder / "db";
  if (auto made = ensure_directory(db_folder); !made) return std::unexpected(made.error());
  return (db_folder / kDatabaseFile).string();
}

std::expected<Connection, std::string> open_database(const std::string& path) {
  sqlite3* handle = nullptr;
  int result =
      sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite can hand back a handle even when opening fails, so the handle is wrapped first and is
  // closed on the error path too.
  Connection connection(handle);
  if (result != SQLITE_OK) {
    return std::unexpected(fmt::format("Database opening error: {}", sqlite_error(handle)));
  }
  return connection;
}

std::expected<SqlRows, std::string> select_rows(Connection& connection, std::string_view sql) {
  auto selection = run_select(connection, sql);
  if (!selection) return std::unexpected(selection.error());
  return std::move(selection->rows);
}

std::expected<void, std::string> execute_sql(Connection& connection, std::string_view sql) {
  // sqlite3_exec reads the text only up to a NUL, so a statement holding one is refused rather
  // than run cut short.
  if (sql.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("Process sql error: the statement holds a NUL character"));
  std::string text(sql);
  int result = sqlite3_exec(connection.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (result == SQLITE_OK) return {};
  // When exec fails but the connection's own code reads OK, only exec's result code can be
  // reported.
  if (sqlite3_errcode(connection.get()) == SQLITE_OK)
    return std::unexpected(fmt::format("Process sql error: code {}", result));
  return std::unexpected(fmt::format("Process sql error: {}", sqlite_error(connection.get())));
}

// For callers that already hold a connection; the database gate is not taken here.
std::expected<SqlRows, std::string> create_softwares_table(Connection& connection) {
  return create_and_fill(connection, kSoftwares);
}

std::expected<SqlRows, std::string> create_settings_table(Connection& connection) {
  return create_and_fill(connection, kSettings);
}

std::expected<SqlRows, std::string> list_softwares() { return list_table(kSoftwares); }
std::expected<SqlRows, std::string> list_settings() { return list_table(kSettings); }

std::expected<void, std::string> set_software_active(std::uint64_t id, bool active) {
  return set_active(kSoftwares, id, active);
}

std::expected<void, std::string> set_setting_active(std::uint64_t id, bool active) {
  return set_active(kSettings, id, active);
}

// Needs the id, name, label and active columns, and name and label must be text; otherwise the
// result is nothing. An integer id is cast, so -1 becomes 2^64 − 1. A real id goes through
// saturate, and a text id through parse_id.
std::optional<AppRecord> convert_row_to_app_record(const SqlRow& row) {
  AppRecord record;
  const SqlValue* id = find(row, "id");
  if (!id) return std::nullopt;
  if (const auto* integer = std::get_if<std::int64_t>(id))
    record.id = static_cast<std::uint64_t>(*integer);
  else if (const auto* real = std::get_if<double>(id))
    record.id = saturate(*real);
  else if (const auto* text = std::get_if<std::string>(id))
    record.id = parse_id(*text);
  else
    return std::nullopt;

  const SqlValue* name = find(row, "name");
  if (!name || !std::holds_alternative<std::string>(*name)) return std::nullopt;
  record.name = std::get<std::string>(*name);
  const SqlValue* label = find(row, "label");
  if (!label || !std::holds_alternative<std::string>(*label)) return std::nullopt;
  record.label = std::get<std::string>(*label);

  const SqlValue* active = find(row, "active");
  if (!active) return std::nullopt;
  // Only the text "true" or the integer 1 is active. Other text, reals and blobs read as inactive,
  // and a missing active column rejects the row.
  if (const auto* text = std::get_if<std::string>(active))
    record.active = *text == "true";
  else if (const auto* integer = std::get_if<std::int64_t>(active))
    record.active = *integer == 1;
  else
    record.active = false;
  return record;
}

// Waits up to limit for listings and updates under way to finish. false means one still held the
// gate when the time ran out.
bool close_database_for_end(std::chrono::milliseconds limit) {
  // Never released: the process ends next.
  return database_gate().try_lock_for(limit);
}

}  // namespace brevalink
