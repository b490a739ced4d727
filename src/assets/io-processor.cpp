#include "assets/io-processor.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "assets/store/settings-cache.hpp"
#include "main/process-flags.hpp"

namespace brevalink {

namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

bool read_context_buffer() { return get_setting("context_buffer"); }

std::string to_upper(const std::string& text) {
  std::string upper;
  icu::StringByteSink<std::string> sink(&upper);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  return U_SUCCESS(status) ? upper : text;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_sentence_end(char c) { return c == '.' || c == '?' || c == '!'; }

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (which excludes overlong
    // forms, surrogates and values above U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t valid = 1;  // bytes of the maximal subpart seen so far
    if (length > 0) {
      while (valid < length && i + valid < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[i + valid]);
        bool ok = valid == 1 ? byte >= low && byte <= high : is_continuation(byte);
        if (!ok) break;
        ++valid;
      }
    }
    if (length > 0 && valid == length) {
      text.append(bytes.substr(i, length));
    } else {
      text += kReplacementCharacter;
    }
    i += valid;
  }
  return text;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

std::optional<Replacement> process_io(std::string_view typed_buffer) {
  return process_io(typed_buffer, reverse_tree, &read_context_buffer);
}

std::optional<Replacement> process_io(std::string_view typed_buffer, const ReverseTree& tree,
                                      bool (*context_buffer_on)()) {
  const std::size_t n = typed_buffer.size();

  // Window: the search needs no more than the longest shorthand.
  const std::uint64_t longest = tree.longest_input_io;
  const std::size_t crop_index = longest < n ? n - static_cast<std::size_t>(longest) : 0;
  std::string process_text = decode_lossy(typed_buffer.substr(crop_index));
  engine_debug_printf("max_size: {}, crop_index: {}, process_text: {}", longest, crop_index,
                      process_text);

  SearchResult result = search_reverse_tree(tree, std::move(process_text));
  engine_debug_printf("input_io: {}, searchHits: {}, max_range: {},orginal_pairs: {}",
                      result.input_io, format_io_holders(result.searchHits), result.max_range,
                      format_io_holders(result.orginal_pairs));
  std::vector<ioHolder>& hits = result.searchHits;

  // Sentence capitalisation.
  const char x = n >= 1 ? typed_buffer.back() : '\0';
  if (!capitalise_next) {
    if ((n == 1 || n == 2) && x != ' ') {
      capitalise_next = is_sentence_end(x);
      capitalise_char = x;
    } else {
      capitalise_next = n < 2 && context_buffer_on();
      capitalise_char = ' ';
    }
  }
  if (n >= 1 && capitalise_next && x != ' ' && !is_sentence_end(x)) {
    std::string input = capitalise_char == ' ' ? decode_lossy(typed_buffer)
                                               : decode_lossy(typed_buffer.substr(n - 1));
    std::string output = to_upper(input);
    hits.push_back({std::move(input), std::move(output)});
    capitalise_next = false;
  }

  if (hits.empty()) return std::nullopt;

  // Apply the hits, each to the result of the one before, at the end of the region.
  const std::size_t region_start = result.max_range <= n ? n - result.max_range : 0;
  const std::string old_text = decode_lossy(typed_buffer.substr(region_start));
  std::string new_text = old_text;
  for (const ioHolder& hit : hits) {
    if (new_text.ends_with(hit.input)) {
      new_text.replace(new_text.size() - hit.input.size(), hit.input.size(), hit.output);
    }
  }
  if (new_text == old_text) return std::nullopt;

  // Keep the characters both agree on at the start; both texts are valid UTF-8, so the
  // common byte prefix is cut back to a character boundary.
  std::size_t common = 0;
  while (common < old_text.size() && common < new_text.size() &&
         old_text[common] == new_text[common]) {
    ++common;
  }
  while (common > 0 && (is_continuation(static_cast<unsigned char>(old_text[common])) ||
                        is_continuation(static_cast<unsigned char>(new_text[common])))) {
    --common;
  }
  return Replacement{new_text.substr(common),
                     count_characters(std::string_view(old_text).substr(common))};
}

}  // namespace brevalink
