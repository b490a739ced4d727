#include "lib/utf8.hpp"

#include <optional>
#include <vector>

namespace brevalink {

namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Where the last `count` characters begin; none when there are fewer.
std::optional<std::size_t> start_of_last(std::string_view bytes, std::size_t count) {
  if (count == 0) return bytes.size();
  std::vector<std::size_t> starts;
  for (std::size_t offset = 0; offset < bytes.size(); offset += utf8_unit_at(bytes, offset).length)
    starts.push_back(offset);
  if (count > starts.size()) return std::nullopt;
  return starts[starts.size() - count];
}

}  // namespace

Utf8Unit utf8_unit_at(std::string_view bytes, std::size_t offset) {
  auto lead = static_cast<unsigned char>(bytes[offset]);
  if (lead < 0x80) return {1, true};
  std::size_t needed = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    needed = 1;
  } else if (lead == 0xE0) {
    needed = 2, second_low = 0xA0;
  } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
    needed = 2;
  } else if (lead == 0xED) {
    needed = 2, second_high = 0x9F;
  } else if (lead == 0xF0) {
    needed = 3, second_low = 0x90;
  } else if (in(lead, 0xF1, 0xF3)) {
    needed = 3;
  } else if (lead == 0xF4) {
    needed = 3, second_high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  for (; length <= needed; ++length) {
    if (offset + length >= bytes.size()) return {length, false};
    auto next = static_cast<unsigned char>(bytes[offset + length]);
    bool fits = length == 1 ? in(next, second_low, second_high) : in(next, 0x80, 0xBF);
    if (!fits) return {length, false};
  }
  return {length, true};
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    Utf8Unit unit = utf8_unit_at(bytes, offset);
    if (unit.valid)
      text.append(bytes.substr(offset, unit.length));
    else
      text.append("\xEF\xBF\xBD");
    offset += unit.length;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t offset = 0; offset < bytes.size();) {
    Utf8Unit unit = utf8_unit_at(bytes, offset);
    if (!unit.valid) return false;
    offset += unit.length;
  }
  return true;
}

std::size_t count_characters(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += utf8_unit_at(bytes, offset).length)
    ++count;
  return count;
}

std::size_t offset_of_last_chars(std::string_view bytes, std::size_t count) {
  return start_of_last(bytes, count).value_or(0);
}

bool erase_last_characters(std::string& text, std::size_t count) {
  const std::optional<std::size_t> start = start_of_last(text, count);
  if (!start) return false;
  text.erase(*start);
  return true;
}

std::size_t common_prefix_length(std::string_view a, std::string_view b) {
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  // Whole characters only: a character of either text that reaches past the shared bytes
  // is not shared, even when its first bytes are.
  std::size_t whole = 0;
  while (whole < common) {
    const std::size_t in_a = utf8_unit_at(a, whole).length;
    const std::size_t in_b = utf8_unit_at(b, whole).length;
    if (in_a != in_b || whole + in_a > common) break;
    whole += in_a;
  }
  return whole;
}

}  // namespace brevalink
