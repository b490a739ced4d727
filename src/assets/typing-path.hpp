// The record of what was typed since the last reset, and the handling of each key press:
// buffer edits, the replacement plan, and the Backspaces and typing that carry it out.
// Keys are handled one at a time on the typing worker (typing-worker.hpp); the buffer has
// one mutex, which is never held while events are sent or the hook lock is taken.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/MouseKeyboardHook.V2.hpp"
#include "platform/input-hook.hpp"

namespace brevalink {

// A copy of the typed buffer as it is now.
std::string typed_buffer();

// Empties the typed buffer and disarms sentence capitalisation.
void reset_typed_buffer();

void handle_key_event(KeyEvent event);
void handle_typed_text(std::string text);
// As handle_typed_text, for the text of the key with this sequence (0: not known): keys of
// the user's that reached the application ahead of the replacement are put back in place.
// The replacement's case follows the modifiers the key was typed with; without them, those
// the hook has now.
void handle_typed_text(std::string text, std::uint64_t sequence,
                       std::optional<ModifierState> modifiers = std::nullopt);

// The end of the target's text, modelled for keys typed ahead of a replacement.
// Applies one of the user's presses; false when its effect cannot be told (a key that
// moves, submits or changes modifiers, a click, a Backspace past the known text).
bool apply_user_press(std::string& text, const platform::InputEvent& press);
// What turns `shown` into `meant`: that many characters erased at its end, then the text.
struct Correction {
  std::size_t erase = 0;
  std::string text;
};
Correction correction_for(std::string_view shown, std::string_view meant);

// A buffer of this many bytes or more loses its first typed_buffer_cut bytes after a
// replacement.
inline constexpr std::size_t typed_buffer_limit = 500;
inline constexpr std::size_t typed_buffer_cut = 301;

}  // namespace brevalink
