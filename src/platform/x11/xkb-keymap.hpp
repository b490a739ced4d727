// The keyboard's current keymap, read with libxkbcommon-x11 over a connection of its
// own, and the text and keysyms of a key under the modifiers and layout group of a
// recorded event's state field.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace brevalink::platform::x11 {

class XkbKeymap {
 public:
  static std::expected<XkbKeymap, std::string> open();

  XkbKeymap(XkbKeymap&&) noexcept;
  XkbKeymap& operator=(XkbKeymap&&) noexcept;
  ~XkbKeymap();

  // Takes in the keymap changes that the server announced since the last call; a new
  // keymap replaces the current one only when its text differs.
  void refresh();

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

}  // namespace brevalink::platform::x11
