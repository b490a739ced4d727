// The keyboard's current keymap, read with libxkbcommon-x11 over a connection of its
// own, and the text and keysyms of a key under the modifiers and layout group of a
// recorded event's state field; for synthesis, the key that types a keysym in the layout
// group active now.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace brevalink::platform::x11 {

// Owners of xkbcommon's reference-counted objects.
struct XkbContextUnref {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct XkbKeymapUnref {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using XkbContextPtr = std::unique_ptr<xkb_context, XkbContextUnref>;
using XkbKeymapPtr = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;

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

// Modifier keys that synthesis holds to reach a key's level, as bits.
enum ModifierKey : std::uint8_t { kShiftKey = 1, kLevel3Key = 2 };

// Where a keysym is typed: the key, the layout group to type it in and the modifier keys
// to hold (ModifierKey bits).
struct LevelKey {
  std::uint8_t keycode = 0;
  xkb_layout_index_t group = 0;
  std::uint8_t modifiers = 0;
  bool operator==(const LevelKey&) const = default;
};

// Where each keysym is typed under a layout group and the locked modifiers (Caps Lock,
// Num Lock), found by trying the modifier keys of each group on a state of the keymap, so
// that every rule of the key types (levels, Caps Lock) counts as the applications see it.
// The active group comes first; a keysym that only another group has is typed in that
// group. Fewer modifier keys, then lower keycodes win. Keys left out are never used.
class LevelTable {
 public:
  LevelTable() = default;
  LevelTable(xkb_keymap* keymap, xkb_layout_index_t group, xkb_mod_mask_t locked_mods,
             const std::vector<std::uint8_t>& left_out = {});

  std::optional<LevelKey> find(std::uint32_t keysym) const;
  // The key that holds the modifier in the group; 0 when the group has none.
  std::uint8_t modifier_keycode(xkb_layout_index_t group, ModifierKey modifier) const;
  // Every key that sets Shift or the third level in the active group, with its bit.
  const std::vector<std::pair<std::uint8_t, ModifierKey>>& active_modifier_keys() const { return active_modifiers_; }
  // Keys that carry no keysym in any group.
  const std::vector<std::uint8_t>& spare_keycodes() const { return spare_; }

 private:
  std::vector<std::pair<std::uint32_t, LevelKey>> keys_;  // sorted by keysym
  std::vector<std::array<std::uint8_t, 2>> modifier_keys_;  // by group: Shift, third level
  std::vector<std::pair<std::uint8_t, ModifierKey>> active_modifiers_;
  std::vector<std::uint8_t> spare_;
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
  // After a refresh, where keysyms are typed under the group and locked modifiers given.
  const LevelTable& levels(xkb_layout_index_t group, xkb_mod_mask_t locked_mods,
                           const std::vector<std::uint8_t>& left_out);
  // The table that `levels` gave last, if the keymap has not changed since.
  const LevelTable* last_levels() const;
  // Whether a new keyboard description replaced the keymap since the last call.
  bool take_new_keyboard();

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
  // Where keysyms are typed under the group and locked modifiers the server reports; the
  // spare keys that synthesis binds are left out. Null without XKB.
  const LevelTable* levels(unsigned group, std::uint8_t locked_mods);

  // A spare key (one without keysyms) for a keysym that no key types: the one bound to it
  // already, else a free spare. `bind` says the caller must bind it (the server's mapping
  // changes only by the caller's request). A bound spare is never taken back here: keys
  // sent with it may still be looked up, and would show the new keysym.
  struct Spare {
    std::uint8_t keycode = 0;
    bool bind = false;
  };
  // After `levels`. Nothing without XKB, without spare keys, or while every spare is bound.
  std::optional<Spare> spare_for(std::uint32_t keysym, std::chrono::steady_clock::time_point now);
  // Whether every spare is bound, so that a keysym without a key has to wait for one.
  bool spares_taken() const;
  // The time the binding used longest ago was last used; nothing when none is bound.
  std::optional<std::chrono::steady_clock::time_point> oldest_use() const;
  // The bindings used at or after `since` count as used at `now`.
  void renew(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now);
  // The bound spares last used before `before`, to be unbound by the caller; they count as
  // free from now on.
  std::vector<std::uint8_t> take_spares_used_before(std::chrono::steady_clock::time_point before);

 private:
  struct Binding {
    std::uint8_t keycode;
    std::uint32_t keysym;
    std::chrono::steady_clock::time_point used;
  };
  std::optional<XkbKeymap> keymap_;
  std::vector<Binding> bindings_;
  // Every spare bound since the keyboard was new: the keymap read back may show them bound
  // or not yet, so lookups leave them out.
  std::vector<std::uint8_t> spares_used_;
};

}  // namespace brevalink::platform::x11
