// Lossy UTF-8 decoding: every invalid sequence counts as one U+FFFD (the maximal-subpart
// rule), so byte strings that are not valid UTF-8 still have well-defined characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brevalink {

// The byte length of the character starting at `offset`, and whether it is valid.
struct Utf8Unit {
  std::size_t length = 0;
  bool valid = false;
};
Utf8Unit utf8_unit_at(std::string_view bytes, std::size_t offset);

// The bytes with each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The byte offset at which the last `count` characters begin (0 when there are fewer).
std::size_t offset_of_last_chars(std::string_view bytes, std::size_t count);

}  // namespace brevalink
