/*
 * Tests the in-memory caches of the settings table and of the enabled application names.
 * load_settings_cache and load_active_apps_cache fill these caches, and has_setting, get_setting
 * and active_apps read them. Each test changes the database file directly through RawDatabase, and
 * must call a load again before the caches show the change. The tests check that a reload updates
 * the cache by name, skips rows that do not convert, keeps the earlier content when the load
 * fails, and lets other threads read only whole lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "assets/store/default-rows.hpp"
#include "assets/store/settings-cache.hpp"
#include "assets/store/settings-store.hpp"
#include "support/store_fixture.hpp"

namespace brevalink {
namespace {

using testing::RawDatabase;
using testing::TempAppFolder;

class SettingsCache : public ::testing::Test {
 protected:
  // Gives each test its own application folder, whose database file the RawDatabase connections
  // below open.
  TempAppFolder folder;
};

// Each test runs in its own process, so the caches start empty here.
TEST_F(SettingsCache, EmptyBeforeTheFirstLoad) {
  // Before any load, both lookups answer false, and active_apps() already returns a list that can
  // be dereferenced and is empty.
  EXPECT_FALSE(has_setting("auto_start_up"));
  EXPECT_FALSE(get_setting("auto_start_up"));
  EXPECT_TRUE(active_apps()->empty());
}

TEST_F(SettingsCache, SettingsFollowTheTable) {
  // The default settings table holds auto_start_up as enabled, so after the first load the name is
  // both present and true.
  ASSERT_TRUE(load_settings_cache());
  EXPECT_TRUE(has_setting("auto_start_up"));
  EXPECT_TRUE(get_setting("auto_start_up"));
  // Lookups match names exactly, so a name that differs only in case is not found.
  EXPECT_FALSE(has_setting("Auto_Start_Up"));
  EXPECT_FALSE(get_setting("context_buffer")) << "no default row";

  // Row 1 is auto_start_up, the one default setting, and the cache shows its new value only after
  // the reload.
  ASSERT_TRUE(set_setting_active(1, false));
  ASSERT_TRUE(load_settings_cache());
  EXPECT_FALSE(get_setting("auto_start_up"));
  EXPECT_TRUE(has_setting("auto_start_up"));

  // A name changed outside the program: the old one keeps its last value.
  RawDatabase raw(folder.database());
  // Renames row 1 to context_buffer, enables it, and adds a row with a NULL label.
  ASSERT_EQ(raw.exec("UPDATE settings SET name='context_buffer', active=1 WHERE rowid=1;"
                     "INSERT INTO settings VALUES ('broken', NULL, 1)"),
            "");
  ASSERT_TRUE(load_settings_cache());
  EXPECT_TRUE(get_setting("context_buffer"));
  // The reload adds or updates the names it reads but does not drop auto_start_up, so that name
  // keeps the false from the previous load.
  EXPECT_TRUE(has_setting("auto_start_up"));
  EXPECT_FALSE(get_setting("auto_start_up"));
  EXPECT_FALSE(has_setting("broken")) << "a row that does not convert is skipped";
}

TEST_F(SettingsCache, ActiveAppsListsEnabledNamesInTableOrder) {
  ASSERT_TRUE(load_active_apps_cache());
  std::vector<std::string> expected;
  // The expected list is the enabled default names, in the order of the default rows.
  for (const auto& row : default_softwares())
    if (row.active) expected.emplace_back(row.name);
  EXPECT_EQ(*active_apps(), expected);

  RawDatabase raw(folder.database());
  // Turns every default row off, then adds rows to test each case: 'true' as text and 1 as an
  // integer both count as enabled, 0 does not, and a NULL label makes a row fail to convert.
  ASSERT_EQ(raw.exec("UPDATE softwares_list SET active=0;"
                     "INSERT INTO softwares_list VALUES ('twice', 'A', 'true'), ('twice', 'B', 1),"
                     " ('once', 'C', 1), ('once', 'D', 0), ('bad', NULL, 1)"),
            "");
  ASSERT_TRUE(load_active_apps_cache());
  // Duplicate names are kept as they are, so 'twice' appears two times.
  EXPECT_EQ(*active_apps(), (ActiveApps{"twice", "twice", "once"}));
}

TEST_F(SettingsCache, FailedLoadKeepsTheEarlierContent) {
  ASSERT_TRUE(load_settings_cache());
  ASSERT_TRUE(load_active_apps_cache());
  auto apps_before = *active_apps();
  ASSERT_FALSE(apps_before.empty());

  RawDatabase other(folder.database());
  // Another connection's exclusive transaction blocks reads, so both loads below fail.
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
  EXPECT_FALSE(load_active_apps_cache());
  EXPECT_FALSE(load_settings_cache());
  EXPECT_EQ(*active_apps(), apps_before);
  EXPECT_TRUE(get_setting("auto_start_up"));
  ASSERT_EQ(other.exec("ROLLBACK"), "");
}

// Readers on other threads see a whole old or a whole new list during reloads.
TEST_F(SettingsCache, ReadersSeeWholeSnapshotsDuringReloads) {
  // Creates the table with its default rows, so that the raw UPDATE has rows to change.
  ASSERT_TRUE(list_softwares());
  RawDatabase raw(folder.database());
  ASSERT_EQ(raw.exec("UPDATE softwares_list SET active=1"), "");
  ASSERT_TRUE(load_active_apps_cache());
  // Between reloads the list holds either every row or only row 1, so a reader that sees any size
  // other than these, or 0, counts a torn read.
  const std::size_t all = default_softwares().size();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        auto size = active_apps()->size();
        if (size != all && size != 1 && size != 0) ++torn;
      }
    });
  }
  // Alternates between every row enabled and one.
  for (int round = 0; round < 20; ++round) {
    // On odd rounds, active=(rowid=1) leaves only row 1 enabled; on even rounds every row is
    // enabled.
    ASSERT_EQ(raw.exec(round % 2 ? "UPDATE softwares_list SET active=(rowid=1)"
                                 : "UPDATE softwares_list SET active=1"),
              "");
    ASSERT_TRUE(load_active_apps_cache());
  }
  // Stops the readers and joins them before torn is read.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace brevalink
