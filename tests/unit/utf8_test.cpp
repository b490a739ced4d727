#include "lib/utf8.hpp"

#include <gtest/gtest.h>

namespace brevalink {
namespace {

const std::string r = "\xEF\xBF\xBD";

// Each byte string read as the engine reads it: its lossy text, whether it is valid and how
// many characters it has.
TEST(Utf8, EdgeBytesDecodeCheckAndCountAlike) {
  struct Case {
    std::string bytes;
    std::string text;
    bool valid;
    std::size_t characters;
  };
  const Case cases[] = {
      {"", "", true, 0},
      {"a", "a", true, 1},
      {"\x7F", "\x7F", true, 1},
      {"caf\xC3\xA9", "caf\xC3\xA9", true, 4},                       // two bytes
      {"\xE2\x82\xAC", "\xE2\x82\xAC", true, 1},                     // three bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true, 1},             // four bytes
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true, 1},             // U+10FFFF
      {"\xEF\xBF\xBD", r, true, 1},                                  // U+FFFD itself
      {"\xC0\xAF", r + r, false, 2},                                 // overlong two bytes
      {"\xC1\xBF", r + r, false, 2},
      {"\xE0\x80\x80", r + r + r, false, 3},                         // overlong three bytes
      {"\xE0\x9F\xBF", r + r + r, false, 3},
      {"\xF0\x8F\xBF\xBF", r + r + r + r, false, 4},                 // overlong four bytes
      {"\xED\xA0\x80", r + r + r, false, 3},                         // first surrogate
      {"\xED\xBF\xBF", r + r + r, false, 3},                         // last surrogate
      {"\xED\x9F\xBF", "\xED\x9F\xBF", true, 1},                     // just below them
      {"\xF4\x90\x80\x80", r + r + r + r, false, 4},                 // past U+10FFFF
      {"\xF5\x80\x80\x80", r + r + r + r, false, 4},
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r, false, 5},
      {"\xFF", r, false, 1},
      {"\x80", r, false, 1},                                         // lone continuation
      {"\xA9x", r + "x", false, 2},
      {"a\xBF\xBF" "b", "a" + r + r + "b", false, 4},
      {"\xC3", r, false, 1},                                         // truncated at the end
      {"\xE2\x82", r, false, 1},
      {"\xF0\x9F\x98", r, false, 1},
      {"\xE2\x82" "x", r + "x", false, 2},                           // cut short by ASCII
      {"\xF0\x9F\xC3\xA9", r + "\xC3\xA9", false, 2},                // by another lead
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + r, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(count_characters(c.bytes), c.characters);
    EXPECT_EQ(count_characters(c.text), c.characters);
  }
}

TEST(Utf8, LastCharactersAreFoundAndErasedWhole) {
  struct Case {
    std::string bytes;
    std::size_t count;
    std::size_t offset;  // where they begin; 0 when there are fewer
    bool erased;
  };
  const Case cases[] = {
      {"abc", 0, 3, true},
      {"abc", 2, 1, true},
      {"abc", 3, 0, true},
      {"abc", 5, 0, false},
      {"caf\xC3\xA9!", 2, 3, true},
      {"\xF0\x9F\x98\x80", 1, 0, true},
      {"a\xE2\x82" "b", 2, 1, true},  // the broken sequence counts as one character
      {"a\xE2\x82", 1, 1, true},
      {"\x80\x80", 1, 1, true},       // so does each lone continuation byte
      {"", 0, 0, true},
      {"", 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " " + std::to_string(c.count));
    EXPECT_EQ(offset_of_last_chars(c.bytes, c.count), c.offset);
    std::string text = c.bytes;
    EXPECT_EQ(erase_last_characters(text, c.count), c.erased);
    EXPECT_EQ(text, c.erased ? c.bytes.substr(0, c.offset) : c.bytes);
  }
}

TEST(Utf8, CommonPrefixEndsBetweenCharactersOfBoth) {
  struct Case {
    std::string a;
    std::string b;
    std::size_t length;
  };
  const Case cases[] = {
      {"", "", 0},
      {"abc", "abc", 3},
      {"abc", "abd", 2},
      {"ab", "abc", 2},
      {"caf\xC3\xA9", "caf\xC3\xA8", 3},             // the two share a lead byte only
      {"\xE2\x82\xAC", "\xE2\x82\xAD", 0},
      {"x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x81", 1},
      {"a\xE2\x82" "x", "a\xE2\x82\xAC", 1},          // one U+FFFD in a, the euro sign in b
      {"a\xC3", "a\xC3\xA9", 1},
      {"\x80" "a", "\x80" "b", 1},                   // a lone continuation is a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
    EXPECT_EQ(common_prefix_length(c.a, c.b), c.length);
    EXPECT_EQ(common_prefix_length(c.b, c.a), c.length);
  }
}

}  // namespace
}  // namespace brevalink
