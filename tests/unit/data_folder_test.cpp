/*
 * Tests how the data folder is chosen and how data file names are resolved against it. Each test
 * makes a working directory and an installed tree, PREFIX/bin beside PREFIX/share/brevalink,
 * inside one temporary folder. An empty path from choose_data_folder means files are looked up
 * from the working directory, and data_file_in then leaves names as they are. Otherwise names are
 * placed under the installed folder, with any leading "./" dropped.
 */
#include "assets/store/data-folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/process-flags.hpp"
#include "support/store_fixture.hpp"

namespace brevalink {
namespace {

namespace fs = std::filesystem;

// A working directory and an installed tree side by side: PREFIX/bin beside
// PREFIX/share/brevalink.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(working_);
    fs::create_directories(prefix_ / "bin");
  }
  // The installed folder only counts once it holds map-data.
  void install_data() { fs::create_directories(installed_ / "map-data"); }

  testing::TempFolder root_;
  fs::path working_ = root_.path() / "home";
  fs::path prefix_ = root_.path() / "prefix";
  fs::path installed_ = prefix_ / "share" / "brevalink";
};

TEST_F(DataFolderTest, TheInstalledFolderServesOnlyAWorkingDirectoryWithoutMapData) {
  // The installed folder is found from the bin folder as ../share/brevalink.
  EXPECT_EQ(installed_data_folder(prefix_ / "bin"), installed_);
  struct Case {
    const char* name;
    bool dev;
    bool installed;
    const char* in_working;  // made in the working directory: "" nothing, "dir" or "file" map-data
    bool executable_known;
    bool expect_installed;
  };
  // Only when not in dev mode, with the installed folder present, the executable's place known and
  // no map-data folder in the working directory is the installed folder chosen.
  const Case cases[] = {
      {"started from elsewhere", false, true, "", true, true},
      {"a working directory with map-data/", false, true, "dir", true, false},
      {"a file named map-data is no folder", false, true, "file", true, true},
      {"dev keeps the working directory", true, true, "", true, false},
      {"no installed folder", false, false, "", true, false},
      {"the executable's place unknown", false, true, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(working_ / "map-data");
    fs::remove_all(prefix_ / "share");
    if (c.installed) install_data();
    if (std::string(c.in_working) == "dir") fs::create_directories(working_ / "map-data");
    if (std::string(c.in_working) == "file") std::ofstream(working_ / "map-data") << "x";
    const std::optional<fs::path> executable =
        c.executable_known ? std::optional<fs::path>(prefix_ / "bin") : std::nullopt;
    // An empty path means the working directory is used.
    EXPECT_EQ(choose_data_folder(c.dev, working_, executable), c.expect_installed ? installed_ : fs::path());
  }
}

TEST_F(DataFolderTest, FilesKeepTheirNamesInTheWorkingDirectory) {
  EXPECT_EQ(data_file_in({}, "./images/logo.png"), "./images/logo.png");
  EXPECT_EQ(data_file_in({}, "brevalink.conf"), "brevalink.conf");
  EXPECT_EQ(data_file_in(installed_, "./images/logo.png"), (installed_ / "images/logo.png").string());
  EXPECT_EQ(data_file_in(installed_, "brevalink.conf"), (installed_ / "brevalink.conf").string());
  // A trailing slash in the name is kept.
  EXPECT_EQ(data_file_in(installed_, "./map-data/"), (installed_ / "map-data/").string());
}

// The tests run in the source folder, the program's own working directory.
TEST_F(DataFolderTest, AMissingPictureIsNamedWithItsFolder) {
  // debug_output must be on for the missing picture to be reported on standard output.
  debug_output = true;
  ::testing::internal::CaptureStdout();
  const std::string missing = picture_file("./images/no-such-picture.png");
  const std::string present = picture_file("./images/logo.png");
  const std::string lines = ::testing::internal::GetCapturedStdout();
  debug_output = false;
  EXPECT_EQ(missing, "./images/no-such-picture.png");
  EXPECT_EQ(present, "./images/logo.png");
  // The report gives the full path under the current directory, while the name that is returned
  // stays as it was given.
  EXPECT_EQ(lines, "Picture not found: " + (fs::current_path() / "images/no-such-picture.png").string() + "\n");
}

}  // namespace
}  // namespace brevalink
