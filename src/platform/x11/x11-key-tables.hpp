// Key identity on X11: a key's level-1 keysym under the current layout names its
// virtual-key code; synthesis goes the other way through the keysym of a US keyboard.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/keys.hpp"

namespace brevalink::platform::x11 {

struct KeysymKey {
  std::uint32_t keysym;
  Key key;
};

// Keysym to key for captured events (letters by the letter they produce, both Enter keys
// as Return, keypad keys as with Num Lock off unless they give a digit).
std::span<const KeysymKey> capture_key_table();
// Key to the keysym of that key on a US keyboard, for synthesis.
std::span<const KeysymKey> synthesis_key_table();

std::optional<Key> key_for_keysym(std::uint32_t keysym);
std::optional<std::uint32_t> us_keysym_for_key(Key key);

}  // namespace brevalink::platform::x11
