// The keyboard's current keymap, read with libxkbcommon-x11 over a connection of its
// own, and the text and keysyms of a key under the modifiers and layout group of a
// recorded event's state field; for synthesis, the key that types a keysym in the layout
// group active now.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace brevalink::platform::x11 {

// Which key types each keysym in one layout group of a keymap, as a letter's virtual key is
// the key that types the letter in the active layout. A keysym on a key's first level in
// that group comes before one on its second level (digits on AZERTY); a keysym that the
// group lacks falls back to the key that carries it in another group (the same place on
// the keyboard, as the server's own lookup finds it). Lower keycodes win ties.
class KeycodeTable {
 public:
  KeycodeTable() = default;
  KeycodeTable(xkb_keymap* keymap, xkb_layout_index_t group);

  std::optional<std::uint8_t> find(std::uint32_t keysym) const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint8_t>> keycodes_;  // sorted by keysym
};

class XkbKeymap {
 public:
  enum class Follow {
    Keymap,
    KeymapAndGroup,  // also the layout group in force, for keycode_for_keysym
  };
  static std::expected<XkbKeymap, std::string> open(Follow follow = Follow::Keymap);

  XkbKeymap(XkbKeymap&&) noexcept;
  XkbKeymap& operator=(XkbKeymap&&) noexcept;
  ~XkbKeymap();

  // Takes in the keymap and group changes that the server announced since the last call;
  // a new keymap replaces the current one only when its text differs.
  void refresh();

  // After a refresh, the key that types the keysym in the layout group in force now (the
  // first group unless opened to follow it); nothing when no key carries it.
  std::optional<std::uint8_t> keycode_for_keysym(std::uint32_t keysym);

  // UTF-8; empty for a dead key or a key without text.
  std::string text(std::uint8_t keycode, std::uint16_t core_state);
  // The keysym of the key's first level in the event's layout.
  std::uint32_t level1_keysym(std::uint8_t keycode, std::uint16_t core_state);
  // The keysym of the key's first level in the first layout.
  std::uint32_t first_layout_keysym(std::uint8_t keycode);
  // The keysym the key gives under the event's modifiers.
  std::uint32_t keysym(std::uint8_t keycode, std::uint16_t core_state);

 private:
  struct Parts;
  explicit XkbKeymap(std::unique_ptr<Parts> parts);
  void apply_state(std::uint16_t core_state);

  std::unique_ptr<Parts> parts_;
};

// The keycodes that synthesis presses, on a keymap connection of its own that follows
// keymap and group changes as they are announced, so finding one costs no round trip.
// Not thread-safe: its user serialises the sends.
class SynthesisKeycodes {
 public:
  SynthesisKeycodes();  // opens the connection

  // Takes in the keymap and group changes announced so far; once per burst, as each
  // look at the connection costs a read.
  void refresh();
  // Nothing without XKB or when no key carries the keysym.
  std::optional<std::uint8_t> find(std::uint32_t keysym);

 private:
  std::optional<XkbKeymap> keymap_;
};

}  // namespace brevalink::platform::x11
