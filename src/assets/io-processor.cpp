/*
 * Plans how to rewrite the end of the typed buffer. It crops the buffer to the longest shorthand
 * the tree knows and collects the tree's hits. It may add one capitalisation hit, then applies all
 * hits in order to the tail region and answers only the part that differs. The one-argument form
 * binds the global reverse_tree and the "context_buffer" setting; the three-argument form takes
 * both as parameters. capitalise_next and capitalise_char carry the capitalisation decision from
 * one call to the next.
 */
#include "assets/io-processor.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "assets/store/settings-cache.hpp"
#include "lib/process-flags.hpp"
#include "lib/sentence-end.hpp"
#include "lib/utf8.hpp"

namespace brevalink {

namespace {

bool read_context_buffer() { return get_setting("context_buffer"); }

std::string to_upper(const std::string& text) {
  std::string upper;
  icu::StringByteSink<std::string> sink(&upper);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // On an ICU failure the text is answered unchanged, so the capitalisation hit then replaces its
  // input with itself.
  return U_SUCCESS(status) ? upper : text;
}

}  // namespace

std::optional<Replacement> process_io(std::string_view typed_buffer) {
  return process_io(typed_buffer, reverse_tree, &read_context_buffer);
}

std::optional<Replacement> process_io(std::string_view typed_buffer, const ReverseTree& tree,
                                      bool (*context_buffer_on)()) {
  const std::size_t n = typed_buffer.size();

  // Window: the search needs no more than the longest shorthand.
  const std::uint64_t longest = tree.longest_input_io;
  // Counts are bytes of the view. Example: longest 5 and n 12 give crop_index 7, so only the last
  // five bytes are searched; a longest of n or more searches the whole buffer.
  const std::size_t crop_index = longest < n ? n - static_cast<std::size_t>(longest) : 0;
  std::string process_text = to_utf8_lossy(typed_buffer.substr(crop_index));
  engine_debug_printf("max_size: {}, crop_index: {}, process_text: {}", longest, crop_index,
                      process_text);

  SearchResult result = search_reverse_tree(tree, std::move(process_text));
  if (engine_debug_on()) {  // the two lists are written out only for this line
    engine_debug_printf("input_io: {}, searchHits: {}, max_range: {},orginal_pairs: {}",
                        result.input_io, format_io_holders(result.searchHits), result.max_range,
                        format_io_holders(result.orginal_pairs));
  }
  std::vector<ioHolder>& hits = result.searchHits;

  // Sentence capitalisation.
  const char x = n >= 1 ? typed_buffer.back() : '\0';
  if (!capitalise_next) {
    // A one- or two-byte buffer ending in a non-blank arms capitalisation from that byte when it
    // ends a sentence, and then only the next byte is upper-cased. Otherwise only an empty or
    // one-blank buffer, with the setting on, arms it, and ' ' marks that the whole buffer is
    // upper-cased.
    if ((n == 1 || n == 2) && x != ' ') {
      capitalise_next = is_sentence_end(x);
      capitalise_char = x;
    } else {
      capitalise_next = n < 2 && context_buffer_on();
      capitalise_char = ' ';
    }
  }
  // Fires on the first typed byte that is neither a blank nor a sentence end after arming, then
  // disarms, so each arming yields at most one hit.
  if (n >= 1 && capitalise_next && x != ' ' && !is_sentence_end(x)) {
    std::string input = capitalise_char == ' ' ? to_utf8_lossy(typed_buffer)
                                               : to_utf8_lossy(typed_buffer.substr(n - 1));
    std::string output = to_upper(input);
    hits.push_back({std::move(input), std::move(output)});
    capitalise_next = false;
  }

  if (hits.empty()) return std::nullopt;

  // Apply the hits, each to the result of the one before, at the end of the region.
  const std::size_t region_start = result.max_range <= n ? n - result.max_range : 0;
  const std::string old_text = to_utf8_lossy(typed_buffer.substr(region_start));
  std::string new_text = old_text;
  for (const ioHolder& hit : hits) {
    // A hit whose input no longer ends the text, because an earlier hit changed it, is skipped.
    if (new_text.ends_with(hit.input)) {
      new_text.replace(new_text.size() - hit.input.size(), hit.input.size(), hit.output);
    }
  }
  if (new_text == old_text) return std::nullopt;

  // Keep the characters both agree on at the start.
  const std::size_t common = common_prefix_length(old_text, new_text);
  // Example: old "teh" and new "the" share 1 leading character, so "he" is typed after 2
  // Backspaces.
  return Replacement{new_text.substr(common),
                     count_characters(std::string_view(old_text).substr(common))};
}

}  // namespace brevalink
