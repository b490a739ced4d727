/*
 * Tests the settings file: parsing "name = value" lines, the errors for bad lines, environment
 * overrides, and which files may be read at all. parse_configuration works on text and a file name
 * used only in messages; read_configuration opens the file and then applies overrides from a
 * lookup function that stands in for the environment. The on-disk fixture gives each test its own
 * path under the temporary directory and removes whatever was made there, whether a file, a
 * folder, a link or a FIFO. The error texts are checked in full, and they must never quote the
 * content of the line.
 */
#include "assets/store/configuration.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>

namespace brevalink {
namespace {

// A long secret-like value used to check that no error message repeats any part of a line.
const std::string token = "Tk-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW=+!";

TEST(SettingsFile, ReadsEveryNameSkippingCommentsAndBlankLines) {
  // Covers CRLF endings, spaces and a tab around names and values, '=' inside a value, an empty
  // value and a last line with no newline.
  const std::string text =
      "# comment\n"
      "\n"
      "server_base_address = https://updates.example\r\n"
      "  server_access_token=" + token + "  \n"
      "\tdatamap_key = a+b/c=\n"
      "support_page_address = https://example/help?a=b\n"
      "installer_signing_key =\n"
      "server_ca_file = /tmp/ca.pem";
  auto values = parse_configuration(text, "brevalink.conf");
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->server_base_address, "https://updates.example");
  EXPECT_EQ(values->server_access_token, token);
  EXPECT_EQ(values->datamap_key, "a+b/c=");
  EXPECT_EQ(values->support_page_address, "https://example/help?a=b");
  EXPECT_EQ(values->installer_signing_key, "");
  EXPECT_EQ(values->server_ca_file, "/tmp/ca.pem");
}

TEST(SettingsFile, AnUnparsableLineNamesFileAndLineButNeverQuotesIt) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Lines count from 1 and include comments and blank lines; names are case-sensitive, and a
  // second setting of the same name is an error.
  const Case cases[] = {
      {"# ok\nserver_access_token " + token.substr(0, 40) + "\n",
       "Settings file error: my.conf line 2: expected name = value"},
      {"\n\n" + token + " = x\n", "Settings file error: my.conf line 3: unknown setting name"},
      {"Datamap_Key = x\n", "Settings file error: my.conf line 1: unknown setting name"},
      {"datamap_key = a\ndatamap_key = b\n", "Settings file error: my.conf line 2: datamap_key is given twice"},
      // A NUL anywhere in a line, even one that would be skipped, makes it a bad line.
      {"datamap_key = k\nserver_access_token = " + token.substr(0, 30) + std::string(1, '\0') + token.substr(30) + "\n",
       "Settings file error: my.conf line 2: expected name = value"},
      {"server_access_token = " + token + std::string(1, '\0') + "\n",
       "Settings file error: my.conf line 1: expected name = value"},
      {"\n# note " + token + std::string(1, '\0') + "\n", "Settings file error: my.conf line 2: expected name = value"},
  };
  for (const Case& c : cases) {
    auto values = parse_configuration(c.text, "my.conf");
    EXPECT_FALSE(values) << c.text;
    if (values) continue;
    EXPECT_EQ(values.error(), c.error);
    // A 20-character piece of the token must not appear in the message, in any case.
    EXPECT_EQ(values.error().find(token.substr(3, 20)), std::string::npos);
  }
}

class SettingsFileOnDisk : public ::testing::Test {
 protected:
  // The random seed and the test name make the path unique to each test and run.
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("brevalink-conf-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // remove_all, because the path may be a folder, a link or a FIFO rather than a file.
  void TearDown() override { std::filesystem::remove_all(file); }
  void write(const std::string& text) { std::ofstream(file) << text; }
};

TEST_F(SettingsFileOnDisk, EnvironmentOverridesTheFileEvenWithAnEmptyValue) {
  write("server_base_address = https://file.example\nsupport_page_address = https://file.example/s\n");
  // Only the upper-case names with the prefix override; "server_ca_file" written as a plain name
  // is ignored, while an empty value still overrides.
  const std::map<std::string, std::string> environment{
      {"BREVALINK_SERVER_BASE_ADDRESS", "https://env.example"},
      {"BREVALINK_SUPPORT_PAGE_ADDRESS", ""},
      {"BREVALINK_SERVER_ACCESS_TOKEN", token},
      {"server_ca_file", "/not/an/override"},
  };
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  auto values = read_configuration(file.string(), lookup);
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->server_base_address, "https://env.example");
  EXPECT_EQ(values->support_page_address, "");
  EXPECT_EQ(values->server_access_token, token);
  EXPECT_EQ(values->server_ca_file, "");
}

TEST_F(SettingsFileOnDisk, MissingFileGivesEmptyValuesAndAFolderIsAnError) {
  auto none = [](const std::string&) { return std::optional<std::string>(); };
  // A missing file is not an error: every value is simply empty.
  auto missing = read_configuration(file.string(), none);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->datamap_key, "");

  std::filesystem::create_directory(file);
  auto folder = read_configuration(file.string(), none);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Settings file error: " + file.string() + ": cannot be read");
}

TEST_F(SettingsFileOnDisk, ParseErrorOfTheFileIsReported) {
  write("server_ca_file = /a\nnonsense\n");
  auto values = read_configuration(file.string(), [](const std::string&) { return std::optional<std::string>(); });
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error(), "Settings file error: " + file.string() + " line 2: expected name = value");
}

TEST_F(SettingsFileOnDisk, AByteOrderMarkAtTheStartIsSkipped) {
  write("\xEF\xBB\xBFserver_base_address = https://bom.example\r\ndatamap_key = k\r\n");
  auto none = [](const std::string&) { return std::optional<std::string>(); };
  auto values = read_configuration(file.string(), none);
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->server_base_address, "https://bom.example");
  EXPECT_EQ(values->datamap_key, "k");
  // Only at the start of the file: elsewhere it is part of a name, and lines still count from 1.
  auto later = parse_configuration("\xEF\xBB\xBF\n\xEF\xBB\xBF" "datamap_key = k\n", "my.conf");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "Settings file error: my.conf line 2: unknown setting name");
}

// A FIFO must not hold up the start: the open would wait for a writer that never comes;
// nor may a huge file: it is refused by its size, not read.
TEST_F(SettingsFileOnDisk, OnlyARegularFileWithinTheSizeLimitIsReadAndNothingWaits) {
  const auto target = std::filesystem::path(file.string() + "-target");
  // 1 MiB; a file exactly this size is read, and one byte more is refused.
  constexpr std::uintmax_t limit = 1024 * 1024;
  // The setting, then a comment that pads the file to `size` bytes.
  auto padded = [](const std::filesystem::path& path, std::uintmax_t size) {
    std::string text = "datamap_key = linked\n#";
    // The 22 bytes of the setting and '#', then x's, then '\n' make exactly size bytes.
    text.append(size - text.size() - 1, 'x');
    std::ofstream(path) << text << '\n';
  };
  struct Case {
    std::string name;
    std::function<void()> make;
    bool readable;
  };
  const Case cases[] = {
      {"dangling link", [&] { std::filesystem::create_symlink(target, file); }, false},
      {"file of the size limit", [&] { padded(file, limit); }, true},
      {"file one byte over the size limit", [&] { padded(file, limit + 1); }, false},
      {"link to a 1 GiB file", [&] {
         padded(target, 4096);
         // Grows the target to 1 GiB, so a link to it must be refused by its size without being
         // read.
         std::filesystem::resize_file(target, 1024 * limit);
         std::filesystem::create_symlink(target, file);
       }, false},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
      {"link to a fifo", [&] {
         ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
         std::filesystem::create_symlink(target, file);
       }, false},
      {"character device", [&] { std::filesystem::create_symlink("/dev/zero", file); }, false},
      {"link to a regular file", [&] {
         std::ofstream(target) << "datamap_key = linked\n";
         std::filesystem::create_symlink(target, file);
       }, true},
  };
  auto none = [](const std::string&) { return std::optional<std::string>(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file);
    std::filesystem::remove_all(target);
    c.make();
    // Read on another thread, so a read that waits fails the test after 10 seconds instead of
    // hanging it.
    auto reading = std::async(std::launch::async, [&] { return read_configuration(file.string(), none); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the stuck open go on (a writer arrives and leaves) before failing.
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      FAIL() << "reading the settings file waits";
    }
    auto values = reading.get();
    if (c.readable) {
      ASSERT_TRUE(values) << values.error();
      EXPECT_EQ(values->datamap_key, "linked");
    } else {
      EXPECT_FALSE(values);
      if (!values) {
        EXPECT_EQ(values.error(), "Settings file error: " + file.string() + ": cannot be read");
      }
    }
  }
  std::filesystem::remove_all(target);
}

TEST(ShippedSettingsFile, ParsesAndHoldsADataMapKeyButNoToken) {
  // Reads the settings file kept in the source folder.
  std::ifstream file(std::string(BREVALINK_SOURCE_DIR) + "/" + settings_file_name);
  ASSERT_TRUE(file);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto values = parse_configuration(text, settings_file_name);
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->datamap_key.size(), 44u);
  EXPECT_EQ(values->server_access_token, "");
}

}  // namespace
}  // namespace brevalink
