/*
 * Checks how get_app_data_dir picks and creates the program's folder. APPDATA comes first, then a
 * non-empty XDG_CONFIG_HOME, then HOME with .config added, and BrevaLink is appended to the chosen
 * base. The variables are set or cleared through ScopedEnv under TempFolder roots. The tests also
 * fix the permissions of every folder created, the error texts, and that an existing folder's
 * contents survive.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "assets/store/app-folder.hpp"
#include "assets/store/settings-store.hpp"
#include "support/files.hpp"
#include "support/store_fixture.hpp"

namespace brevalink {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

TEST(AppFolder, TakesTheFirstSetBaseFolder) {
  TempFolder root;
  auto appdata = root.path() / "appdata";
  auto xdg = root.path() / "xdg";
  auto home = root.path() / "home";
  struct Case {
    // An absent optional clears the variable. The third case sets XDG_CONFIG_HOME to "" and still
    // falls through to HOME.
    std::optional<std::string> appdata, xdg, home;
    std::filesystem::path expected;
  } cases[] = {
      {appdata.string(), xdg.string(), home.string(), appdata / "BrevaLink"},
      {std::nullopt, xdg.string(), home.string(), xdg / "BrevaLink"},
      {std::nullopt, "", home.string(), home / ".config" / "BrevaLink"},
      {std::nullopt, std::nullopt, home.string(), home / ".config" / "BrevaLink"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    auto folder = get_app_data_dir();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, c.expected);
    EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << "created with its parents";
  }
}

// Whatever the umask, every folder made for the program is the user's alone: the lock
// file and the database lie in there.
TEST(AppFolder, EveryFolderMadeIsPrivateWhateverTheUmask) {
  // With mask 0777, a folder left to the umask would get no permissions at all, so 0700 on every
  // level shows the mode is set regardless of the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    TempFolder root;
    ScopedEnv a("APPDATA", (root.path() / "a" / "b").string());
    std::optional<std::filesystem::path> db;
    {
      const testing::ScopedUmask umask(mask);
      ASSERT_TRUE(get_app_data_dir());
      auto path = get_database_path();
      ASSERT_TRUE(path) << path.error();
      // The database path's parent is kept so the folder can be checked after the umask is
      // restored.
      db = std::filesystem::path(*path).parent_path();
    }
    for (const auto& folder : {root.path() / "a", root.path() / "a" / "b", root.path() / "a" / "b" / "BrevaLink",
                               root.path() / "a" / "b" / "BrevaLink" / "db"})
      EXPECT_EQ(testing::mode_of(folder), 0700u) << folder;
    EXPECT_EQ(std::filesystem::weakly_canonical(*db), root.path() / "a" / "b" / "BrevaLink" / "db");
  }
}

TEST(AppFolder, NoBaseFolderIsAnError) {
  ScopedEnv a("APPDATA", std::nullopt), x("XDG_CONFIG_HOME", std::nullopt), h("HOME", std::nullopt);
  // With all three variables unset, the error text is fixed, even though it names only APPDATA.
  EXPECT_EQ(get_app_data_dir().error(), "Fail to access APPDATA dir.");
}

TEST(AppFolder, EmptyAppdataIsRelativeToTheWorkingDirectory) {
  TempFolder work;
  auto saved = std::filesystem::current_path();
  // The directory is restored before the assertions, since a failing ASSERT returns at once and
  // would leave later tests in the wrong folder.
  std::filesystem::current_path(work.path());
  ScopedEnv a("APPDATA", "");
  auto folder = get_app_data_dir();
  std::filesystem::current_path(saved);
  ASSERT_TRUE(folder) << folder.error();
  // Unlike an empty XDG_CONFIG_HOME, an empty APPDATA is used as given and yields the relative
  // path "BrevaLink".
  EXPECT_EQ(*folder, std::filesystem::path("BrevaLink"));
  EXPECT_TRUE(std::filesystem::is_directory(work.path() / "BrevaLink"));
}

TEST(AppFolder, ExistingEntryIsTakenUnchanged) {
  TempFolder root;
  ScopedEnv a("APPDATA", root.path().string());
  std::filesystem::create_directory(root.path() / "BrevaLink");
  std::ofstream(root.path() / "BrevaLink" / "brevalink.lock") << "held";
  auto folder = get_app_data_dir();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(std::filesystem::exists(root.path() / "BrevaLink" / "brevalink.lock"));
}

TEST(AppFolder, FolderThatCannotBeMadeGivesTheSystemError) {
  TempFolder root;
  std::ofstream(root.path() / "file") << "x";
  // A regular file as the base and a path under /proc both make creation fail. The error keeps the
  // fixed prefix with the system's own message after it.
  for (auto base : {root.path() / "file", std::filesystem::path("/proc/brevalink-none")}) {
    ScopedEnv a("APPDATA", base.string());
    auto folder = get_app_data_dir();
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("Fail to create directories: ")) << folder.error();
    EXPECT_NE(folder.error().find("os error"), std::string::npos) << folder.error();
  }
}

}  // namespace
}  // namespace brevalink
