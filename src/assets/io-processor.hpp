// The replacement planner: what to erase at the end of the typed buffer and what to type.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/ReverseTree.V13.hpp"

namespace brevalink {

struct Replacement {
  std::string new_text;
  // Characters (as to_utf8_lossy counts them) to erase with one Backspace each.
  std::size_t clear_amount = 0;

  bool operator==(const Replacement&) const = default;
};

// Sentence capitalisation state. The typing path clears capitalise_next whenever it empties
// the buffer; both are used only under the typing path's serialisation.
inline bool capitalise_next = false;
inline char capitalise_char = ' ';

// Plans the change for the whole typed buffer against reverse_tree and the
// "context_buffer" setting. Empty when nothing is to change.
std::optional<Replacement> process_io(std::string_view typed_buffer);

// The same plan against a given tree and setting reader.
std::optional<Replacement> process_io(std::string_view typed_buffer, const ReverseTree& tree,
                                      bool (*context_buffer_on)());

}  // namespace brevalink
