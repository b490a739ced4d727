/*
 * Tests the settings store against a real SQLite file in a temporary application folder. The tests
 * cover how get_database_path chooses the file, how list_softwares and list_settings create their
 * tables and fill them with the default rows, and how set_software_active and set_setting_active
 * write the active column. The records helper turns the returned SqlRows into AppRecord values.
 * RawDatabase opens a second connection to the same file to set up tables, locks and damage
 * outside the store. Each failure case checks the store's error prefix and that the stored rows
 * stay unchanged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "assets/store/default-rows.hpp"
#include "assets/store/settings-store.hpp"
#include "lib/process-flags.hpp"
#include "support/store_fixture.hpp"
#include "support/files.hpp"

namespace brevalink {
namespace {

using testing::RawDatabase;
using testing::ScopedEnv;
using testing::TempAppFolder;
using testing::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

// Converts every row and marks the test failed for each row that does not convert, but keeps
// going, so the rows that do convert are still returned.
std::vector<AppRecord> records(const SqlRows& rows) {
  std::vector<AppRecord> out;
  for (const auto& row : rows) {
    auto record = convert_row_to_app_record(row);
    EXPECT_TRUE(record);
    if (record) out.push_back(*record);
  }
  return out;
}

using testing::read_file;

class SettingsStore : public ::testing::Test {
 protected:
  // Creates the file and both tables with their defaults.
  void fill() {
    // An ASSERT failure here returns only from fill, not from the test, which then goes on to its
    // next line.
    ASSERT_TRUE(list_softwares());
    ASSERT_TRUE(list_settings());
  }
  TempAppFolder folder;
};

TEST_F(SettingsStore, FirstRunCreatesTheFileWithTheDefaultRows) {
  auto path = get_database_path();
  ASSERT_TRUE(path) << path.error();
  // The path is the application data folder plus BrevaLink/db, with "/./application.v2.1.db"
  // joined on as it stands. The next line shows the call has already created that folder.
  EXPECT_EQ(*path, (folder.appdata() / "BrevaLink" / "db").string() + "/./application.v2.1.db");
  EXPECT_TRUE(std::filesystem::is_directory(folder.appdata() / "BrevaLink" / "db"));

  auto settings = list_settings();
  ASSERT_TRUE(settings) << settings.error();
  auto setting_records = records(*settings);
  // There is one default setting, and it gets id 1.
  ASSERT_EQ(setting_records.size(), 1u);
  EXPECT_EQ(setting_records[0].id, 1u);
  EXPECT_EQ(setting_records[0].name, "auto_start_up");
  EXPECT_EQ(setting_records[0].label, "BrevaLink Auto Start-Up");
  EXPECT_TRUE(setting_records[0].active);

  auto softwares = list_softwares();
  ASSERT_TRUE(softwares) << softwares.error();
  auto apps = records(*softwares);
  auto defaults = default_softwares();
  ASSERT_EQ(apps.size(), defaults.size());
  // The first fourteen default rows run from WINWORD.EXE to Messenger.exe, and more rows follow
  // them.
  ASSERT_GT(defaults.size(), 14u) << "Linux rows follow the fourteen";
  EXPECT_EQ(defaults[0].name, "WINWORD.EXE");
  EXPECT_EQ(defaults[13].name, "Messenger.exe");
  for (std::size_t i = 0; i < apps.size(); ++i) {
    // Ids follow the order of the default rows and start at 1, so row i has id i+1.
    EXPECT_EQ(apps[i].id, i + 1);
    EXPECT_EQ(apps[i].name, defaults[i].name);
    EXPECT_EQ(apps[i].label, defaults[i].label);
    EXPECT_EQ(apps[i].active, defaults[i].active);
  }
  // Default rows keep 'true' and 'false' as text.
  RawDatabase raw(folder.database());
  // The default rows store active as the text 'true' or 'false', not as integers. Row 2 is one of
  // the disabled ones.
  EXPECT_EQ(raw.query("SELECT DISTINCT typeof(active) FROM softwares_list"), (Rows{{"text"}}));
  EXPECT_EQ(raw.query("SELECT active FROM softwares_list WHERE rowid=2"), (Rows{{"false"}}));
}

TEST_F(SettingsStore, ListingAgainAddsNoRows) {
  fill();
  fill();
  RawDatabase raw(folder.database());
  // A second fill finds rows in both tables and adds nothing, so the counts still equal the
  // defaults.
  EXPECT_EQ(raw.query("SELECT count(*) FROM settings"), (Rows{{"1"}}));
  EXPECT_EQ(raw.query("SELECT count(*) FROM softwares_list"),
            (Rows{{std::to_string(default_softwares().size())}}));
}

// An existing table with no rows is filled; for `settings` this used to fail for ever.
TEST_F(SettingsStore, EmptyTablesAreFilledWithTheirDefaults) {
  {
    // The tables exist with the right columns but hold no rows. The listings must fill them rather
    // than take them as already set up.
    RawDatabase raw(folder.database());
    ASSERT_EQ(raw.exec("CREATE TABLE settings (name TEXT,label TEXT,active BOOLEAN);"
                       "CREATE TABLE softwares_list (name TEXT,label TEXT,active BOOLEAN)"),
              "");
  }
  auto settings = list_settings();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->size(), default_settings().size());
  auto softwares = list_softwares();
  ASSERT_TRUE(softwares) << softwares.error();
  EXPECT_EQ(softwares->size(), default_softwares().size());
  // Filling an empty table gives its first row id 1.
  EXPECT_EQ(records(*softwares).front().id, 1u);
}

// The fill path is also reached when a listing failed for a passing reason; it re-checks
// under its write lock and leaves a table that holds rows as it is.
TEST_F(SettingsStore, CreateAndFillNeverAddsToATableThatHoldsRows) {
  fill();
  // Turns the setting off so that a refill or a replaced row would show up as a second row or as
  // active again.
  ASSERT_TRUE(set_setting_active(1, false));
  // Opens the file directly to call the create-and-fill functions without going through a listing.
  auto connection = open_database(*get_database_path());
  ASSERT_TRUE(connection);
  auto softwares = create_softwares_table(*connection);
  ASSERT_TRUE(softwares) << softwares.error();
  EXPECT_EQ(softwares->size(), default_softwares().size());
  auto settings = create_settings_table(*connection);
  ASSERT_TRUE(settings) << settings.error();
  ASSERT_EQ(settings->size(), 1u);
  EXPECT_FALSE(records(*settings)[0].active);
}

TEST_F(SettingsStore, SwitchingARowStoresAnIntegerThatListsBack) {
  fill();
  RawDatabase raw(folder.database());
  // A switch stores the integer 0 in place of the default text, and the listing reads it back as
  // false.
  ASSERT_TRUE(set_software_active(3, false));
  EXPECT_EQ(raw.query("SELECT typeof(active), active FROM softwares_list WHERE rowid=3"),
            (Rows{{"integer", "0"}}));
  EXPECT_FALSE(records(*list_softwares())[2].active);
  ASSERT_TRUE(set_software_active(3, true));
  EXPECT_EQ(raw.query("SELECT active FROM softwares_list WHERE rowid=3"), (Rows{{"1"}}));
  EXPECT_TRUE(records(*list_softwares())[2].active);
  // Rows 1 and 2 were never switched and keep their text values.
  EXPECT_EQ(raw.query("SELECT active FROM softwares_list WHERE rowid IN (1,2) ORDER BY rowid"),
            (Rows{{"true"}, {"false"}}));

  ASSERT_TRUE(set_setting_active(1, false));
  EXPECT_FALSE(records(*list_settings())[0].active);
  // An id that matches no row is not an error. Neither is the largest uint64 value, and neither
  // call changes any row.
  EXPECT_TRUE(set_setting_active(99, true)) << "an id that no row has is no error";
  EXPECT_TRUE(set_software_active(std::numeric_limits<std::uint64_t>::max(), true));
  // Only row 3 holds an integer, so the calls on ids that match no row wrote nothing.
  EXPECT_EQ(raw.query("SELECT count(*) FROM softwares_list WHERE typeof(active)='integer'"),
            (Rows{{"1"}}));
}

TEST_F(SettingsStore, FailedDefaultInsertKeepsTheEarlierRows) {
  {
    RawDatabase raw(folder.database());
    // The trigger refuses the insert of the ONENOTE.EXE default row, so the fill stops partway.
    ASSERT_EQ(raw.exec("CREATE TABLE softwares_list (name TEXT,label TEXT,active BOOLEAN);"
                       "CREATE TRIGGER refuse BEFORE INSERT ON softwares_list "
                       "WHEN NEW.name='ONENOTE.EXE' BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              "");
  }
  auto first = list_softwares();
  ASSERT_FALSE(first);
  // Store errors are the prefix "Process sql error: " followed by SQLite's own message.
  EXPECT_TRUE(first.error().starts_with("Process sql error: refused")) << first.error();
  auto again = list_softwares();
  ASSERT_TRUE(again) << again.error();
  // The rows inserted before the refused one stay in the table. The second listing finds rows, so
  // it returns them and does not fill again.
  ASSERT_EQ(again->size(), 3u) << "the rows found are returned as they are";
  EXPECT_EQ(records(*again)[2].name, "POWERPNT.EXE");
}

// A table of other columns cannot be listed or filled. `softwares_list` ignores its CREATE
// TABLE and answers with the first refused INSERT; `settings` answers with its CREATE
// TABLE. Nothing is added to either.
TEST_F(SettingsStore, TableOfOtherColumnsGivesItsTablesFailure) {
  {
    RawDatabase raw(folder.database());
    // Both tables exist but have none of the columns the store writes.
    ASSERT_EQ(raw.exec("CREATE TABLE softwares_list (title TEXT, enabled INTEGER);"
                       "CREATE TABLE settings (title TEXT, enabled INTEGER)"),
              "");
  }
  // Each case pairs a listing function with the error prefix it must return.
  const struct {
    std::expected<SqlRows, std::string> (*list)();
    const char* error;
  } cases[] = {
      {list_softwares, "Process sql error: table softwares_list has no column named name"},
      {list_settings, "Process sql error: table settings already exists"},
  };
  for (const auto& c : cases) {
    auto listed = c.list();
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with(c.error)) << listed.error();
  }
  RawDatabase raw(folder.database());
  // Neither failed listing left any row behind.
  EXPECT_EQ(raw.query("SELECT count(*) FROM softwares_list"), (Rows{{"0"}}));
  EXPECT_EQ(raw.query("SELECT count(*) FROM settings"), (Rows{{"0"}}));
}

// A table that holds rows but that the listing cannot read, such as one made WITHOUT
// ROWID: the listing fails, and no second set of rows is added to it.
TEST_F(SettingsStore, ATableTheListingCannotReadKeepsItsRowsAndGetsNoDefaults) {
  {
    RawDatabase raw(folder.database());
    // Each table gets two rows and has no rowid column for the listing's SELECT to read.
    for (const char* table : {"softwares_list", "settings"})
      ASSERT_EQ(raw.exec(std::string("CREATE TABLE ") + table +
                         " (name TEXT PRIMARY KEY,label TEXT,active BOOLEAN) WITHOUT ROWID;"
                         "INSERT INTO " + table + " VALUES ('a.exe','A','true'),('b.exe','B','false')"),
                "");
  }
  const struct {
    std::expected<SqlRows, std::string> (*list)();
    const char* error;
    const char* count;
  } cases[] = {
      {list_softwares, "Select row error: no such column: rowid", "SELECT count(*) FROM softwares_list"},
      {list_settings, "Process sql error: table settings already exists", "SELECT count(*) FROM settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each table is listed twice to show the first failure did not add default rows that a later
    // listing would then return.
    for (int listing = 0; listing < 2; ++listing) {
      auto listed = c.list();
      ASSERT_FALSE(listed);
      EXPECT_TRUE(listed.error().starts_with(c.error)) << listed.error();
    }
    // Both tables still hold exactly their two original rows.
    EXPECT_EQ(RawDatabase(folder.database()).query(c.count), (Rows{{"2"}}));
  }
}

// A damaged page of a table: the listing gives SQLite's own words for it.
TEST_F(SettingsStore, ADamagedTableGivesSqlitesMessage) {
  fill();
  std::uint64_t offset = 0;
  {
    RawDatabase raw(folder.database());
    // Page numbers start at 1, so page n begins at (n-1)*page_size bytes. For example, root page 3
    // with 4096-byte pages starts at byte 8192.
    const auto page_size = std::stoull(raw.query("PRAGMA page_size")[0][0]);
    const auto root = std::stoull(raw.query("SELECT rootpage FROM sqlite_master WHERE name='softwares_list'")[0][0]);
    offset = (root - 1) * page_size;
  }
  {
    std::fstream file(folder.database(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    // Overwrites the first 512 bytes of the table's root page with 0xff bytes.
    file << std::string(512, '\xff');
  }
  auto listed = list_softwares();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("Select row error: database disk image is malformed")) << listed.error();
}

// Another connection's write lock makes a listing fail; it must not look like an empty
// table, and nothing stored may be lost or doubled.
TEST_F(SettingsStore, LockHeldByAnotherConnectionGivesAnErrorAndKeepsTheRows) {
  fill();
  // Switches row 1 off so the test can later check that the value survived the lock.
  ASSERT_TRUE(set_software_active(1, false));
  RawDatabase other(folder.database());
  // An exclusive transaction on another connection blocks both reading and writing from the store.
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");

  for (auto* list : {&list_softwares, &list_settings}) {
    auto listed = list();
    // If a locked table listed as empty, the store would go on to add a second set of default
    // rows.
    ASSERT_FALSE(listed) << "a locked table is not an empty one";
    EXPECT_NE(listed.error().find("database is locked"), std::string::npos) << listed.error();
  }
  // Writes fail under the lock too, with the "Process sql error: " prefix.
  auto update = set_software_active(2, true);
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().starts_with("Process sql error: database is locked"))
      << update.error();

  ASSERT_EQ(other.exec("ROLLBACK"), "");
  auto after = list_softwares();
  ASSERT_TRUE(after) << after.error();
  // After the rollback there is still one set of default rows, with row 1 still switched off.
  EXPECT_EQ(after->size(), default_softwares().size());
  EXPECT_FALSE(records(*after)[0].active) << "the switched row keeps its value";
  EXPECT_EQ(list_settings()->size(), 1u);
}

TEST_F(SettingsStore, LockOnAnEmptyTableFillsItOnceAfterwards) {
  {
    RawDatabase raw(folder.database());
    // The settings table exists but is empty, so the first listing would have to fill it.
    ASSERT_EQ(raw.exec("CREATE TABLE settings (name TEXT,label TEXT,active BOOLEAN)"), "");
  }
  RawDatabase other(folder.database());
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
  EXPECT_FALSE(list_settings());
  ASSERT_EQ(other.exec("COMMIT"), "");
  // The listing that failed under the lock added nothing. The two listings after the commit add
  // the default row only once.
  EXPECT_EQ(other.query("SELECT count(*) FROM settings"), (Rows{{"0"}}));
  ASSERT_TRUE(list_settings());
  ASSERT_TRUE(list_settings());
  EXPECT_EQ(other.query("SELECT count(*) FROM settings"), (Rows{{"1"}}));
}

// A reserved lock still lets readers see the committed rows.
TEST_F(SettingsStore, PendingWriteOfAnotherConnectionDoesNotHideTheRows) {
  fill();
  RawDatabase other(folder.database());
  // BEGIN IMMEDIATE takes a reserved lock and deletes rows without committing. Readers on the
  // store's connection still see the committed rows.
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE; DELETE FROM softwares_list"), "");
  auto listed = list_softwares();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), default_softwares().size());
  ASSERT_EQ(other.exec("ROLLBACK"), "");
  EXPECT_EQ(other.query("SELECT count(*) FROM softwares_list"),
            (Rows{{std::to_string(default_softwares().size())}}));
}

TEST_F(SettingsStore, FileThatIsNoDatabaseIsReportedAndLeftAlone) {
  std::filesystem::create_directories(folder.database().parent_path());
  const std::string content = "not a database, but the user's file\n";
  // The file is text followed by 4096 'x' bytes, so it is not empty and is not an SQLite file.
  std::ofstream(folder.database(), std::ios::binary)
      << std::string(content) + std::string(4096, 'x');
  const std::string before = read_file(folder.database());

  auto softwares = list_softwares();
  ASSERT_FALSE(softwares);
  EXPECT_NE(softwares.error().find("file is not a database"), std::string::npos)
      << softwares.error();
  auto settings = list_settings();
  ASSERT_FALSE(settings);
  EXPECT_NE(settings.error().find("file is not a database"), std::string::npos);
  auto update = set_setting_active(1, false);
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().starts_with("Process sql error: file is not a database"))
      << update.error();
  // None of the failed calls changed the file's bytes.
  EXPECT_EQ(read_file(folder.database()), before);
}

TEST_F(SettingsStore, FolderFailuresGiveTheirTexts) {
  struct Case {
    std::string appdata;
    std::string prefix;
  } cases[] = {
      // /proc takes no new folders, not even from root.
      {"/proc/brevalink-no-such-folder", "Fail to create directories: "},
  };
  for (const auto& c : cases) {
    // APPDATA points inside /proc, so the store cannot create its folder there, and each of the
    // three calls fails with that prefix.
    ScopedEnv env("APPDATA", c.appdata);
    auto softwares = list_softwares();
    auto settings = list_settings();
    auto update = set_software_active(1, true);
    // The assertion passes only if all three calls failed.
    ASSERT_FALSE(softwares || settings || update);
    for (const auto& error : {softwares.error(), settings.error(), update.error()})
      EXPECT_TRUE(error.starts_with(c.prefix)) << error;
  }
  // A plain file where the db folder belongs is taken as it is; the open then fails.
  std::filesystem::create_directories(folder.appdata() / "BrevaLink");
  // A plain file named db sits where the db folder belongs. Folder setup accepts it, and the open
  // then fails.
  std::ofstream(folder.appdata() / "BrevaLink" / "db") << "a file";
  auto listed = list_settings();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("Database opening error: unable to open database file"))
      << listed.error();
}

TEST_F(SettingsStore, NoApplicationFolderGivesTheAccessText) {
  // With APPDATA, XDG_CONFIG_HOME and HOME all unset, every call returns the same access text.
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(list_softwares().error(), "Fail to access APPDATA dir.");
  EXPECT_EQ(list_settings().error(), "Fail to access APPDATA dir.");
  EXPECT_EQ(set_setting_active(1, true).error(), "Fail to access APPDATA dir.");
  EXPECT_EQ(get_database_path().error(), "Fail to access APPDATA dir.");
}

TEST(SettingsStoreDev, UsesDbUnderTheWorkingDirectoryAndCreatesNothing) {
  TempFolder work;
  auto saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  // With use_app_data_dir false, the path is relative to the working directory, and the db folder
  // is not created, so the open fails until that folder exists.
  use_app_data_dir = false;
  EXPECT_EQ(get_database_path().value(), "./db/./application.v2.1.db");
  auto listed = list_settings();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("Database opening error: unable to open database file"))
      << listed.error();
  EXPECT_FALSE(std::filesystem::exists(work.path() / "db"));

  std::filesystem::create_directory(work.path() / "db");
  EXPECT_TRUE(list_settings());
  EXPECT_TRUE(std::filesystem::exists(work.path() / "db" / "application.v2.1.db"));
  // The flag and the working directory are global to the process, so they are put back for the
  // tests that follow.
  use_app_data_dir = true;
  std::filesystem::current_path(saved_cwd);
}

}  // namespace
}  // namespace brevalink
