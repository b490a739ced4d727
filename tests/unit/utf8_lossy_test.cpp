/*
 * Checks to_utf8_lossy and offset_of_last_chars. Each bad sequence becomes U+FFFD (bytes EF BF
 * BD): one for a cut-short character, one per byte for overlong or surrogate forms.
 * offset_of_last_chars gives the byte where the last count characters begin, or 0 when there are
 * fewer.
 */
#include "lib/utf8-lossy.hpp"

#include <gtest/gtest.h>

namespace brevalink {
namespace {

TEST(Utf8Lossy, InvalidSequencesBecomeOneReplacementEach) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},       // cut-short three-byte character: one
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: three
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(Utf8Lossy, LastCharactersAreFoundByTheirStartOffset) {
  struct Case {
    std::string bytes;
    std::size_t count;
    std::size_t offset;
  };
  // For example, "caf\xC3\xA9!" with count 2 starts at the two-byte character, offset 3.
  const Case cases[] = {
      {"abc", 0, 3},
      {"abc", 2, 1},
      {"abc", 5, 0},
      {"caf\xC3\xA9!", 2, 3},
      {"a\xE2\x82" "b", 2, 1},  // the broken sequence counts as one character
      {"", 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(offset_of_last_chars(c.bytes, c.count), c.offset) << c.bytes << " " << c.count;
}

}  // namespace
}  // namespace brevalink
