// Real data-map files, written with the data-map writer under the shipped settings' key, in
// a private ./map-data/ folder.
#include "assets/store/configuration.hpp"
#include "assets/store/data-map.hpp"
#include "datamap-writer.hpp"
#include "lib/BrevaLinkEncryptionEngine.V4.hpp"
#include "lib/ReverseTree.V13.hpp"
#include "lib/process-flags.hpp"
#include "lib/utf8.hpp"
#include "support/files.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// The listing's readdir can be made to fail: the calls made in this program go through
// this one, which fails the one call that a test arms and hands every other to the C
// library's.
namespace {
int readdir_calls_to_failure = 0;  // 0: none armed; n: the n-th call from now fails
}  // namespace

extern "C" struct dirent* readdir(DIR* directory) {
  using Readdir = struct dirent* (*)(DIR*);
  static const auto next = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  if (readdir_calls_to_failure > 0 && --readdir_calls_to_failure == 0) {
    errno = EIO;
    return nullptr;
  }
  return next(directory);
}

namespace brevalink {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::uint64_t windows_file_time(sys_days day) {
  return (static_cast<std::uint64_t>(day.time_since_epoch() / seconds(1)) + 11644473600ull) * 10'000'000ull;
}

// Runs each test in a fresh working directory.
class InPrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "brevalink-datamap-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(original_);
    fs::remove_all(folder_);
  }
  static void put(const std::string& name, std::string_view bytes, sys_days written = 2026y / 1 / 15) {
    fs::create_directories("map-data");
    ASSERT_TRUE(write_file("map-data/" + name, bytes));
    fs::last_write_time("map-data/" + name, file_clock::from_sys(sys_seconds(written)));
  }

  fs::path original_;
  fs::path folder_;
};

class DatamapFiles : public InPrivateFolder {
 protected:
  // The settings file is read from the source folder, before the test leaves it.
  static void SetUpTestSuite() { ASSERT_TRUE(datamap_key()) << datamap_key().error(); }
  static const DatamapKey& key() { return *datamap_key(); }
  static std::string file_of(const ShorthandTable& table) {
    return datamap_file_bytes(key(), build_datamap_json(table).value()).value();
  }
  static std::string expand(std::string text) {
    auto hits = search_reverse_tree(reverse_tree, std::move(text)).searchHits;
    return hits.empty() ? "" : hits.front().output;
  }
  // Loads with the debug lines on and gives back what they printed.
  static std::string load_printing_debug_lines() {
    debug_output = debug_mode = true;
    ::testing::internal::CaptureStdout();
    auto loaded = load_data_map();
    std::string lines = ::testing::internal::GetCapturedStdout();
    debug_output = debug_mode = false;
    EXPECT_TRUE(loaded) << loaded.error();
    return lines;
  }
};

// The oldest file is neither the first nor the last made, nor the first or last by name, so
// no order a file system lists in (tmpfs: newest made first) picks it without the sort.
TEST_F(DatamapFiles, LoadsTheLeastRecentlyWrittenMap) {
  put("b.map", file_of({{"tnx", "thanks from b"}}), 2026y / 3 / 10);
  put("a.map", file_of({{"tnx", "thanks from a"}}), 2026y / 1 / 10);
  put("z.map", file_of({{"tnx", "thanks from z"}}), 2026y / 5 / 10);
  put("0.map", file_of({{"tnx", "thanks from 0"}}), 2026y / 4 / 10);
  put("c.txt", "not a map", 2025y / 1 / 1);
  ASSERT_TRUE(load_data_map());
  EXPECT_EQ(current_datamap_name(), "a.map");
  EXPECT_EQ(expand("ok tnx"), " thanks from a");

  auto entries = list_directory("./map-data/", std::string("map"));
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.map", "b.map", "0.map", "z.map"}));
}

TEST_F(DatamapFiles, DebugLinesNameAndDescribeTheChosenFile) {
  put("a.map", file_of({{"tnx", "thanks"}}), 2026y / 1 / 15);
  const std::string size = std::to_string(fs::file_size("map-data/a.map"));
  const std::string lines = load_printing_debug_lines();
  if (HasFailure()) return;
  const std::string start =
      "Datamap Name: a.map\n"
      "Access Datamap: directoryInformation { path: \"./map-data/a.map\", name: \"a.map\", extention: \"map\", "
      "creation_time: ";
  const std::string end = ", last_write_time: " + std::to_string(windows_file_time(2026y / 1 / 15)) +
                          ", file_size: " + size + " }\n";
  EXPECT_TRUE(lines.starts_with(start)) << lines;
  EXPECT_TRUE(lines.ends_with(end)) << lines;
}

// A file name need not be UTF-8: the name is empty then, the file still loads, and the
// debug line gives its path as lossy text.
TEST_F(DatamapFiles, NameThatIsNotUtf8IsWrittenAsLossyText) {
  put("\xFF" "a\xC3.map", file_of({{"tnx", "thanks"}}));
  const std::string lines = load_printing_debug_lines();
  if (HasFailure()) return;
  EXPECT_EQ(current_datamap_name(), "");
  EXPECT_EQ(expand("ok tnx"), " thanks");
  EXPECT_TRUE(is_valid_utf8(lines)) << lines;
  EXPECT_NE(lines.find("Access Datamap: directoryInformation { path: \"./map-data/\xEF\xBF\xBD" "a"
                       "\xEF\xBF\xBD.map\", name: \"\", extention: \"map\", "),
            std::string::npos)
      << lines;
}

// An entry that cannot be read is passed over and the listing goes on: a link to nothing,
// a link to itself, and a listing call that fails, at each place in the listing.
TEST_F(DatamapFiles, ListingSkipsEntriesThatCannotBeReadAndGoesOn) {
  put("b.map", file_of({{"tnx", "thanks from b"}}), 2026y / 3 / 10);
  fs::create_symlink("nowhere.map", "map-data/0.map");
  fs::create_symlink("loop.map", "map-data/loop.map");
  put("a.map", file_of({{"tnx", "thanks from a"}}), 2026y / 1 / 10);
  put("c.map", file_of({{"tnx", "thanks from c"}}), 2026y / 5 / 10);
  // Seven entries with "." and "..", then the end.
  for (int failing_call = 0; failing_call <= 8; ++failing_call) {
    SCOPED_TRACE(failing_call);
    readdir_calls_to_failure = failing_call;
    auto entries = list_directory("./map-data/", std::string("map"));
    readdir_calls_to_failure = 0;
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.map", "b.map", "c.map"}));
  }
  ASSERT_TRUE(load_data_map());
  EXPECT_EQ(current_datamap_name(), "a.map");
}

TEST_F(DatamapFiles, ListingKeepsFilesOfTheExtensionOldestFirst) {
  put("late.map", "12345", 2026y / 5 / 1);
  put("early.map", "1", 2025y / 12 / 31);
  put("DATA.MAP", "x");
  put("notes.txt", "x");
  fs::create_directories("map-data/x.map");
  auto entries = list_directory("./map-data/", std::string("map"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  const directoryInformation& early = (*entries)[0];
  EXPECT_EQ(early.path, "./map-data/early.map");
  EXPECT_EQ(early.name, "early.map");
  EXPECT_EQ(early.extention, "map");
  EXPECT_EQ(early.last_write_time, windows_file_time(2025y / 12 / 31));
  EXPECT_EQ(early.file_size, 1u);
  EXPECT_GT(early.creation_time, windows_file_time(2020y / 1 / 1));
  EXPECT_EQ((*entries)[1].name, "late.map");
  EXPECT_EQ((*entries)[1].file_size, 5u);

  auto all = list_directory("./map-data/", std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);
  EXPECT_FALSE(list_directory("./missing/", std::nullopt));
  EXPECT_FALSE(list_directory("./map-data/notes.txt", std::nullopt));
}

// The debug line names the folder looked in, whatever the folder the program started in.
TEST_F(DatamapFiles, FolderWithoutMapsFailsNamingTheFolder) {
  auto failing_load = [](const std::string& error) {
    debug_output = true;
    ::testing::internal::CaptureStdout();
    auto loaded = load_data_map();
    std::string lines = ::testing::internal::GetCapturedStdout();
    debug_output = false;
    EXPECT_EQ(loaded ? std::string("loaded") : loaded.error(), error);
    return lines;
  };
  const std::string folder = (folder_ / "map-data/").string();
  EXPECT_EQ(failing_load("Data map directory accessing error!"), "Data map folder cannot be read: " + folder + "\n");
  put("notes.txt", "x");
  put("DATA.MAP", file_of({{"tnx", "thanks"}}));
  fs::create_directories("map-data/x.map");
  EXPECT_EQ(failing_load("Datamap files access error!"), "No data map file (*.map) in " + folder + "\n");
}

TEST_F(DatamapFiles, BadFilesFailWithTheirErrorAndKeepTheName) {
  DatamapKey other_key = key();
  other_key[31] ^= 1;
  const std::string good = file_of({{"tnx", "thanks"}});
  const struct {
    const char* what;
    std::string bytes;
    std::string error_start;
  } cases[] = {
      {"139 bytes", good.substr(0, 139), "Data map file error: 139 bytes, at least 140 expected"},
      {"140 zero bytes", std::string(140, '\0'), "Data map decryption error"},
      {"header only, tag right", seal_datamap(key(), "").value(), "Data map decompression error: "},
      {"wrong key", datamap_file_bytes(other_key, build_datamap_json({{"tnx", "thanks"}}).value()).value(),
       "Data map decryption error"},
      {"not gzip", seal_datamap(key(), R"({"root":{}})").value(), "Data map decompression error: "},
      {"not UTF-8", seal_datamap(key(), gzip_compress("{\"root\":\"\xFF\"}").value()).value(),
       "Data sequnce error"},
      {"not JSON", seal_datamap(key(), gzip_compress(R"({"root":{"x":{}})").value()).value(),
       "Data map parsing error"},
  };
  for (const auto& c : cases) {
    fs::remove_all("map-data");
    put("bad.map", c.bytes);
    auto loaded = load_data_map();
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_TRUE(loaded.error().starts_with(c.error_start)) << c.what << ": " << loaded.error();
    EXPECT_EQ(current_datamap_name(), "bad.map");
  }
}

// A small file may unpack to any amount of text; past the limit the load fails as a
// decompression failure, at the limit it loads.
TEST_F(DatamapFiles, TextPastTheLimitFailsAsADecompressionError) {
  const std::string json = R"({"longest_input_io":3,"root":{"x":{"n":{"t":{"o>":"thanks"}}}}})";
  for (const std::size_t size : {datamap_text_limit, datamap_text_limit + 1}) {
    SCOPED_TRACE(size);
    const auto compressed = gzip_compress(std::string(size - json.size(), ' ') + json);
    ASSERT_TRUE(compressed);
    ASSERT_LT(compressed->size(), 1u << 20) << "a small file";
    fs::remove_all("map-data");
    put("large.map", seal_datamap(key(), *compressed).value());
    auto loaded = load_data_map();
    if (size == datamap_text_limit) {
      EXPECT_TRUE(loaded) << loaded.error();
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), "Data map decompression error: the text is larger than 64 MiB");
    }
  }
}

// A small file may hold any number of values; past the limit the load fails as a parsing
// failure, at the limit it loads. The entries are distinct names, each a node of its own.
TEST_F(DatamapFiles, ValuesPastTheLimitFailAsAParsingError) {
  // The document, its two members, and x, n, t with its output.
  const std::string head = R"({"longest_input_io":3,"root":{"x":{"n":{"t":{"o>":"thanks"}}})";
  constexpr std::size_t head_values = 7;
  for (const std::size_t values : {datamap_value_limit, datamap_value_limit + 1}) {
    SCOPED_TRACE(values);
    std::string json = head;
    for (std::size_t n = 0; n < values - head_values; ++n) {
      std::string name(5, 'a');
      for (std::size_t i = 0, v = n; i < name.size(); ++i, v /= 26) name[i] = static_cast<char>('a' + v % 26);
      json += ",\"" + name + "\":0";
    }
    json += "}}";
    const auto compressed = gzip_compress(json);
    ASSERT_TRUE(compressed);
    ASSERT_LT(compressed->size(), 4u << 20) << "a small file";
    fs::remove_all("map-data");
    put("many.map", seal_datamap(key(), *compressed).value());
    load_reverse_tree(reverse_tree, nlohmann::ordered_json::object());
    auto loaded = load_data_map();
    if (values == datamap_value_limit) {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(reverse_tree.children.size(), values - head_values + 1);
      EXPECT_EQ(expand("ok tnx"), "thanks");
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), "Data map parsing error");
      EXPECT_TRUE(reverse_tree.children.empty()) << "the tree is left as it was";
    }
  }
}

// Nonce, tag and ciphertext are covered by the tag; the rest of the header is not read.
TEST_F(DatamapFiles, EveryFlippedByteOutsideTheUnreadHeaderIsRefused) {
  const std::string good = file_of({{"tnx", "thanks"}, {"pls", "please"}});
  ASSERT_GT(good.size(), datamap_header_size + 20);
  fs::create_directories("map-data");
  for (std::size_t offset = 0; offset < good.size(); ++offset) {
    std::string bytes = good;
    bytes[offset] ^= 0x40;
    ASSERT_TRUE(write_file("map-data/x.map", bytes));
    auto document = decrypt_datamap_file(key(), "map-data/x.map");
    const bool covered = (offset >= datamap_nonce_offset && offset < datamap_tag_offset + datamap_tag_size) ||
                         offset >= datamap_header_size;
    if (covered) {
      ASSERT_FALSE(document) << "offset " << offset;
      EXPECT_EQ(document.error(), "Data map decryption error") << "offset " << offset;
    } else {
      ASSERT_TRUE(document) << "offset " << offset << ": " << document.error();
    }
  }
}

TEST_F(DatamapFiles, UnreadableFileFails) {
  fs::create_directories("map-data");
  auto document = decrypt_datamap_file(key(), "map-data/none.map");
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), "Data map file opening error: No such file or directory");
}

// A file too large to hold a map's text is refused before it is read whole into memory.
TEST_F(DatamapFiles, FileLargerThanAnyMapIsRefused) {
  fs::create_directories("map-data");
  for (const std::size_t size : {datamap_file_limit, datamap_file_limit + 1}) {
    {
      std::ofstream out("map-data/big.map", std::ios::binary | std::ios::trunc);
      out.seekp(static_cast<std::streamoff>(size - 1));
      out.put('\0');
    }
    auto document = decrypt_datamap_file(key(), "map-data/big.map");
    ASSERT_FALSE(document);
    if (size == datamap_file_limit) {
      EXPECT_EQ(document.error(), "Data map decryption error");
    } else {
      EXPECT_EQ(document.error(), fmt::format("Data map file error: more than {} bytes", datamap_file_limit));
    }
  }
}

// The shipped map decrypts under the shipped key and holds every entry of the readable table.
TEST_F(DatamapFiles, ShippedMapHoldsTheWholeTable) {
  const fs::path source = BREVALINK_SOURCE_DIR;
  auto document = decrypt_datamap_file(key(), (source / "map-data/brevalink-en.map").string());
  ASSERT_TRUE(document) << document.error();
  ReverseTree tree;
  load_reverse_tree(tree, *document);
  auto table = parse_shorthand_table(testing::read_file(source / "data/shorthand-table.json"));
  ASSERT_TRUE(table) << table.error();
  EXPECT_GE(table->size(), 500u);
  for (const auto& [shorthand, full_text] : *table) {
    const auto hits = search_reverse_tree(tree, "so " + shorthand).searchHits;
    ASSERT_EQ(hits.size(), 1u) << shorthand;
    EXPECT_EQ(hits[0].output, " " + full_text) << shorthand;
  }

  std::ifstream examples(source / "data/faq-examples.txt");
  std::string line;
  int count = 0;
  while (std::getline(examples, line)) {
    const std::string shorthand = line.substr(0, line.find(' '));
    ASSERT_EQ(shorthand.size(), 3u) << line;
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(shorthand[0])) && shorthand[1] == '0' &&
                std::isalpha(static_cast<unsigned char>(shorthand[2])))
        << line;
    EXPECT_EQ(search_reverse_tree(tree, shorthand).searchHits.size(), 1u) << line;
    ++count;
  }
  EXPECT_EQ(count, 12);
}

// The key is built once per process from the setting, so each case runs in a child process
// with its own environment.
class DatamapKeySetting : public InPrivateFolder {};

TEST_F(DatamapKeySetting, BadKeyTextFailsTheLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* key_text;
    const char* error;
  } cases[] = {
      {"jyPWJ5X4SoX-D/EKoO353HXgyO3P/8v4io+5o/3Nr7Tj", "Key Decode Error:Invalid symbol 45, offset 11"},
      {"jyPWJ5X4SoX+D/EKoO353HXgyO3P/8v4io+5o/3Nr7T=", "Key Length Error: 31 bytes, 32 expected"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          put("a.map", std::string(200, 'x'));
          setenv("BREVALINK_DATAMAP_KEY", c.key_text, 1);
          auto loaded = load_data_map();
          std::fprintf(stderr, "[%s]", loaded ? "loaded" : loaded.error().c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr(std::string("[") + c.error + "]"));
  }
}

}  // namespace
}  // namespace brevalink
