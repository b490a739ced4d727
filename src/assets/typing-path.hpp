// The record of what was typed since the last reset, and the handling of each key press:
// buffer edits, the replacement plan, and the Backspaces and typing that carry it out.
// Keys are handled one at a time on the typing worker (typing-worker.hpp); the buffer has
// one mutex, which is never held while events are sent or the hook lock is taken.
#pragma once

#include <string>

#include "lib/MouseKeyboardHook.V2.hpp"

namespace brevalink {

// A copy of the typed buffer as it is now.
std::string typed_buffer();

// Empties the typed buffer and disarms sentence capitalisation.
void reset_typed_buffer();

void handle_key_event(KeyEvent event);
void handle_typed_text(std::string text);

// A buffer of this many bytes or more loses its first typed_buffer_cut bytes after a
// replacement.
inline constexpr std::size_t typed_buffer_limit = 500;
inline constexpr std::size_t typed_buffer_cut = 301;

}  // namespace brevalink
