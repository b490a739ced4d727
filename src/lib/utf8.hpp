// UTF-8 as the typing engine reads it: every invalid sequence counts as one character,
// U+FFFD (the maximal-subpart rule), so byte strings that are not valid UTF-8 still have
// well-defined characters. The buffer of typed bytes, file names and database text are all
// read this way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevalink {

// The byte length of the character starting at `offset` (at least 1), and whether it is
// valid.
struct Utf8Unit {
  std::size_t length = 0;
  bool valid = false;
};
Utf8Unit utf8_unit_at(std::string_view bytes, std::size_t offset);

// The bytes with each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// No overlong form, surrogate, value past U+10FFFF or cut-short sequence.
bool is_valid_utf8(std::string_view bytes);

// The characters of the bytes, as to_utf8_lossy makes them.
std::size_t count_characters(std::string_view bytes);

// The byte offset at which the last `count` characters begin (0 when there are fewer).
std::size_t offset_of_last_chars(std::string_view bytes, std::size_t count);

// Takes the last `count` characters off the end; false, and nothing taken, when there are
// fewer.
bool erase_last_characters(std::string& text, std::size_t count);

// The length of the bytes both texts start with, cut back so that it ends between two
// characters of each.
std::size_t common_prefix_length(std::string_view a, std::string_view b);

}  // namespace brevalink
