/*
 * Reads the X server's XKB keymap over its own xcb connection. It answers two kinds of question:
 * what a received keycode types under a core modifier state, and which keycode, group and
 * modifiers would produce a wanted keysym. XkbKeymap keeps the connection, keymap and state in
 * Parts; refresh() drains XKB events and swaps in a new keymap only when its text form differs,
 * dropping the cached KeycodeTable and LevelTable. Both tables are sorted by keysym and searched
 * by binary search. SynthesisKeycodes adds bindings of keysyms to spare keycodes, stamped with use
 * times so the caller can reclaim old ones.
 */
#include "platform/x11/xkb-keymap.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
// xcb/xkb.h names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace brevalink::platform::x11 {

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct StateUnref {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

std::string keymap_text(xkb_keymap* keymap) {
  std::unique_ptr<char, FreeDeleter> text(xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1));
  // A failed conversion yields an empty string, so the comparison in refresh() still works.
  return text ? std::string(text.get()) : std::string();
}

// Indexed by core state bit: 0 Shift, 1 Lock, 2 Control, 3 to 7 Mod1 to Mod5. apply_state relies
// on this order, and index_modifiers takes entry 1 as the lock.
constexpr const char* kCoreModNames[8] = {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_CTRL, "Mod1",
                                          "Mod2", "Mod3", "Mod4", "Mod5"};

// X core keycodes are one byte.
constexpr xkb_keycode_t kLastCoreKeycode = 255;

}  // namespace

// Ranks prefer the group in force, then lower levels, then lower layouts. For example, 'a' on
// level 0 of the active layout gets rank 0 and 'A' on level 1 gets rank 1. Layout 1's levels get
// ranks 4 and 5. The tuples sort by keysym, then rank, then keycode, so the first entry for each
// keysym is the best key.
KeycodeTable::KeycodeTable(xkb_keymap* keymap, xkb_layout_index_t group) {
  std::unique_ptr<xkb_state, StateUnref> state(xkb_state_new(keymap));
  if (!state) return;
  // The state knows how each key maps a group it lacks (wraps, clamps or redirects).
  xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group);
  // (keysym, rank, keycode): the lowest rank, then the lowest keycode, wins.
  std::vector<std::tuple<std::uint32_t, unsigned, std::uint8_t>> found;
  // Keycodes above 255 are skipped because they are stored as one byte.
  const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(keymap), kLastCoreKeycode);
  for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last; ++keycode) {
    const auto code = static_cast<std::uint8_t>(keycode);
    auto add = [&](xkb_layout_index_t layout, xkb_level_index_t level, unsigned rank) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms);
      for (int i = 0; i < count; ++i) {
        found.emplace_back(syms[i], rank, code);
        // A layout whose first level is upper case still types the small letter there.
        const xkb_keysym_t lower = xkb_keysym_to_lower(syms[i]);
        // For example, a level 0 holding A also records a under the same rank and keycode.
        if (level == 0 && lower != syms[i]) found.emplace_back(lower, rank, code);
      }
    };
    // A key the state gives no layout for is still entered through its own layouts below.
    const xkb_layout_index_t active = xkb_state_key_get_layout(state.get(), keycode);
    if (active != XKB_LAYOUT_INVALID) {
      add(active, 0, 0);
      add(active, 1, 1);
    }
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
      add(layout, 0, 2 + 2 * layout);
      add(layout, 1, 3 + 2 * layout);
    }
  }
  std::ranges::sort(found);
  for (const auto& [keysym, rank, keycode] : found) {
    // Only the first and best entry per keysym is kept, leaving keycodes_ sorted and unique for
    // find().
    if (keycodes_.empty() || keycodes_.back().first != keysym) keycodes_.emplace_back(keysym, keycode);
  }
}

std::optional<std::uint8_t> KeycodeTable::find(std::uint32_t keysym) const {
  // This binary search depends on keycodes_ being sorted by keysym, which the sort in the
  // constructor guarantees.
  auto it = std::ranges::lower_bound(keycodes_, keysym, {}, &std::pair<std::uint32_t, std::uint8_t>::first);
  if (it == keycodes_.end() || it->first != keysym) return std::nullopt;
  return it->second;
}

namespace {

// The key whose first level in the group is one of the keysyms, tried in order; 0 for none.
std::uint8_t key_with_first_level(xkb_keymap* keymap, xkb_state* state, std::initializer_list<xkb_keysym_t> wanted) {
  // The outer loop is over wanted, so a Shift_L anywhere beats an earlier Shift_R. 0 stands for
  // none, and callers test for it.
  const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(keymap), kLastCoreKeycode);
  for (const xkb_keysym_t keysym : wanted) {
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last; ++keycode) {
      const xkb_layout_index_t layout = xkb_state_key_get_layout(state, keycode);
      if (layout == XKB_LAYOUT_INVALID) continue;
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &syms) > 0 && syms[0] == keysym)
        return static_cast<std::uint8_t>(keycode);
    }
  }
  return 0;
}

}  // namespace

LevelTable::LevelTable(xkb_keymap* keymap, xkb_layout_index_t group, xkb_mod_mask_t locked_mods,
                       const std::vector<std::uint8_t>& left_out) {
  // At least one layout is assumed, so modifier_keys_ always has an entry; an out-of-range group
  // falls back to 0.
  const xkb_layout_index_t layouts = std::max<xkb_layout_index_t>(1, xkb_keymap_num_layouts(keymap));
  if (group >= layouts) group = 0;
  const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
  const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(keymap), kLastCoreKeycode);
  // Each state starts with only the locked modifiers and the given layout. If it cannot be made,
  // the constructor returns with the tables as filled so far.
  const auto fresh_state = [&](xkb_layout_index_t layout) {
    std::unique_ptr<xkb_state, StateUnref> state(xkb_state_new(keymap));
    if (state) xkb_state_update_mask(state.get(), 0, 0, locked_mods, 0, 0, layout);
    return state;
  };
  // (keysym, group rank, modifier count, keycode, key)
  std::vector<std::tuple<std::uint32_t, unsigned, unsigned, std::uint8_t, LevelKey>> found;
  modifier_keys_.resize(layouts);
  for (xkb_layout_index_t rank = 0; rank < layouts; ++rank) {
    // The active group first, then the others in order.
    const xkb_layout_index_t layout = rank == 0 ? group : (rank <= group ? rank - 1 : rank);
    auto base = fresh_state(layout);
    if (!base) return;
    auto& keys = modifier_keys_[layout];
    // keys[0] is the Shift key and keys[1] the Level3 key, matching bits 0 and 1 of the modifiers
    // value below.
    keys[0] = key_with_first_level(keymap, base.get(), {XKB_KEY_Shift_L, XKB_KEY_Shift_R});
    keys[1] = key_with_first_level(keymap, base.get(), {XKB_KEY_ISO_Level3_Shift});
    // Modifier values 0 to 3 mean none, Shift, Level3, and both. A combination whose key the
    // layout lacks is skipped entirely.
    for (std::uint8_t modifiers = 0; modifiers < 4; ++modifiers) {
      auto state = fresh_state(layout);
      if (!state) return;
      bool usable = true;
      for (int bit = 0; bit < 2; ++bit) {
        if (!(modifiers & (1u << bit))) continue;
        if (keys[bit] == 0) usable = false;
        else xkb_state_update_key(state.get(), keys[bit], XKB_KEY_DOWN);
      }
      if (!usable) continue;
      for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
        const auto code = static_cast<std::uint8_t>(keycode);
        // The modifier keys themselves and the left_out keycodes are never offered as a way to
        // type a keysym.
        if (code == keys[0] || code == keys[1] || std::ranges::find(left_out, code) != left_out.end()) continue;
        const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), keycode);
        if (keysym == XKB_KEY_NoSymbol) continue;
        found.emplace_back(keysym, rank, std::popcount(modifiers), code, LevelKey{code, layout, modifiers});
      }
    }
  }
  // Ties on keysym go to the active group first, then the fewest modifiers, then the lowest
  // keycode. For example, 'a' needing no modifier in the active group beats 'a' through Shift, and
  // that beats any other group.
  std::ranges::sort(found, {}, [](const auto& entry) {
    const auto& [keysym, rank, count, keycode, key] = entry;
    return std::tuple(keysym, rank, count, keycode, key.modifiers);
  });
  for (const auto& [keysym, rank, count, keycode, key] : found) {
    if (keys_.empty() || keys_.back().first != keysym) keys_.emplace_back(keysym, key);
  }

  // A second pass finds spare keycodes, those with no keysym at any level of any layout. It also
  // lists every Shift and Level3 key of the group in force, not only the first.
  auto active = fresh_state(group);
  for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
    const auto code = static_cast<std::uint8_t>(keycode);
    bool has_symbols = false;
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap, keycode); ++layout) {
      for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, keycode, layout); ++level) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms) > 0) has_symbols = true;
      }
    }
    if (!has_symbols) spare_.push_back(code);
    // If the state could not be made, no key is treated as a modifier.
    const xkb_layout_index_t layout = active ? xkb_state_key_get_layout(active.get(), keycode) : XKB_LAYOUT_INVALID;
    if (layout == XKB_LAYOUT_INVALID) continue;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &syms) < 1) continue;
    if (syms[0] == XKB_KEY_Shift_L || syms[0] == XKB_KEY_Shift_R) active_modifiers_.emplace_back(code, kShiftKey);
    if (syms[0] == XKB_KEY_ISO_Level3_Shift) active_modifiers_.emplace_back(code, kLevel3Key);
  }
}

std::optional<LevelKey> LevelTable::find(std::uint32_t keysym) const {
  auto it = std::ranges::lower_bound(keys_, keysym, {}, &std::pair<std::uint32_t, LevelKey>::first);
  if (it == keys_.end() || it->first != keysym) return std::nullopt;
  return it->second;
}

std::uint8_t LevelTable::modifier_keycode(xkb_layout_index_t group, ModifierKey modifier) const {
  // A group beyond the table answers 0, the same as a group without that key.
  if (group >= modifier_keys_.size()) return 0;
  return modifier_keys_[group][modifier == kShiftKey ? 0 : 1];
}

// first_event is the XKB extension's base event code. text is the keymap's text form, used to tell
// real changes apart. core_mods holds the XKB modifier index for each core bit. new_keyboard stays
// set until take_new_keyboard reads it. levels remembers the inputs its table was built from.
struct XkbKeymap::Parts {
  std::unique_ptr<xcb_connection_t, ConnectionCloser> connection;
  XkbContextPtr context;
  XkbKeymapPtr keymap;
  std::unique_ptr<xkb_state, StateUnref> state;
  std::int32_t device = -1;
  std::uint8_t first_event = 0;
  std::string text;
  xkb_mod_index_t core_mods[8] = {};
  xkb_mod_index_t lock_index = XKB_MOD_INVALID;
  bool follow_group = false;
  xkb_layout_index_t group = 0;
  std::optional<KeycodeTable> keycodes;  // for `group`; made when first asked for
  bool new_keyboard = false;
  struct Levels {
    xkb_layout_index_t group;
    xkb_mod_mask_t locked;
    std::vector<std::uint8_t> left_out;
    LevelTable table;
  };
  std::optional<Levels> levels;

  // One round trip; only at the start and after a keymap change, which may move the group.
  void read_group() {
    // A failed reply leaves group as it was.
    xcb_xkb_get_state_reply_t* reply = xcb_xkb_get_state_reply(
        connection.get(), xcb_xkb_get_state(connection.get(), static_cast<xcb_xkb_device_spec_t>(device)),
        nullptr);
    if (!reply) return;
    group = reply->group;
    std::free(reply);
  }

  void index_modifiers() {
    for (int bit = 0; bit < 8; ++bit) core_mods[bit] = xkb_keymap_mod_get_index(keymap.get(), kCoreModNames[bit]);
    // Core bit 1 is Lock; apply_state passes it as a locked rather than depressed modifier.
    lock_index = core_mods[1];
  }
};

// The extension must be set up before the keymap is read, and first_event lets refresh() recognise
// XKB events. Map and new-keyboard changes are always selected; group changes are selected only
// when following the group.
std::expected<XkbKeymap, std::string> XkbKeymap::open(Follow follow) {
  auto parts = std::make_unique<Parts>();
  parts->connection.reset(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(parts->connection.get())) return std::unexpected("Cannot open the X display");
  std::uint8_t first_event = 0;
  if (!xkb_x11_setup_xkb_extension(parts->connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION,
                                   XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                   nullptr, &first_event, nullptr)) {
    return std::unexpected("The X server has no XKB extension");
  }
  parts->first_event = first_event;
  parts->context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!parts->context) return std::unexpected("Cannot make a keymap context");
  parts->device = xkb_x11_get_core_keyboard_device_id(parts->connection.get());
  if (parts->device < 0) return std::unexpected("No core keyboard");
  parts->keymap.reset(xkb_x11_keymap_new_from_device(parts->context.get(), parts->connection.get(), parts->device,
                                                     XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!parts->keymap) return std::unexpected("Cannot read the keymap");
  parts->state.reset(xkb_state_new(parts->keymap.get()));
  parts->text = keymap_text(parts->keymap.get());
  parts->index_modifiers();

  parts->follow_group = follow == Follow::KeymapAndGroup;
  std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  if (parts->follow_group) events |= XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  const std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                  XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                  XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                  XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  // New-keyboard events are asked for only when the keycode range changes.
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  // Only changes of the group in force: modifier changes would come with every Shift.
  details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
  details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
  // A checked request makes a refused selection fail here instead of arriving later as an error
  // event.
  xcb_void_cookie_t cookie = xcb_xkb_select_events_aux_checked(
      parts->connection.get(), static_cast<xcb_xkb_device_spec_t>(parts->device), events, 0, 0, map_parts,
      map_parts, &details);
  if (xcb_generic_error_t* error = xcb_request_check(parts->connection.get(), cookie)) {
    std::free(error);
    return std::unexpected("Cannot follow keymap changes");
  }
  // Without group following, group stays 0.
  if (parts->follow_group) parts->read_group();
  return XkbKeymap(std::move(parts));
}

XkbKeymap::XkbKeymap(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
XkbKeymap::XkbKeymap(XkbKeymap&&) noexcept = default;
XkbKeymap& XkbKeymap::operator=(XkbKeymap&&) noexcept = default;
XkbKeymap::~XkbKeymap() = default;

void XkbKeymap::refresh() {
  bool changed = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(parts_->connection.get())) {
    // All XKB events share the extension's base code, with the XKB subtype in the second byte;
    // 0x7f drops the sent-event bit.
    if ((event->response_type & 0x7f) == parts_->first_event) {
      const std::uint8_t xkb_type = reinterpret_cast<const std::uint8_t*>(event)[1];
      if (xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb_type == XCB_XKB_MAP_NOTIFY) changed = true;
      if (xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY) parts_->new_keyboard = true;
      if (xkb_type == XCB_XKB_STATE_NOTIFY) {
        const xkb_layout_index_t group = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event)->group;
        // Only the KeycodeTable depends on the stored group; levels() compares its group argument
        // itself.
        if (group != parts_->group) parts_->keycodes.reset();
        parts_->group = group;
      }
    }
    std::free(event);
  }
  // Events that only move the group skip re-reading the keymap.
  if (!changed) return;
  if (parts_->follow_group) {
    const xkb_layout_index_t before = parts_->group;
    parts_->read_group();
    // A keymap change may also move the group, so it is read again here.
    if (parts_->group != before) parts_->keycodes.reset();
  }
  XkbKeymapPtr keymap(xkb_x11_keymap_new_from_device(
      parts_->context.get(), parts_->connection.get(), parts_->device, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return;
  std::string text = keymap_text(keymap.get());
  // An identical keymap keeps the current state and cached tables, though new_keyboard stays set.
  if (text == parts_->text) return;
  std::unique_ptr<xkb_state, StateUnref> state(xkb_state_new(keymap.get()));
  if (!state) return;
  parts_->keymap = std::move(keymap);
  parts_->state = std::move(state);
  parts_->text = std::move(text);
  // Modifier indices may differ in the new keymap.
  parts_->index_modifiers();
  parts_->keycodes.reset();
  parts_->levels.reset();
}

const LevelTable& XkbKeymap::levels(xkb_layout_index_t group, xkb_mod_mask_t locked_mods,
                                    const std::vector<std::uint8_t>& left_out) {
  auto& levels = parts_->levels;
  // The table is rebuilt only when the group, locked modifiers or left-out keys differ. The
  // returned reference lasts until the next rebuild or a refresh that replaces the keymap.
  if (!levels || levels->group != group || levels->locked != locked_mods || levels->left_out != left_out)
    levels.emplace(group, locked_mods, left_out, LevelTable(parts_->keymap.get(), group, locked_mods, left_out));
  return levels->table;
}

// This is null until levels() has run, and again after the keymap changes.
const LevelTable* XkbKeymap::last_levels() const { return parts_->levels ? &parts_->levels->table : nullptr; }

bool XkbKeymap::take_new_keyboard() { return std::exchange(parts_->new_keyboard, false); }

std::optional<std::uint8_t> XkbKeymap::keycode_for_keysym(std::uint32_t keysym) {
  // Built for the current group on first use after any invalidation.
  if (!parts_->keycodes) parts_->keycodes.emplace(parts_->keymap.get(), parts_->group);
  return parts_->keycodes->find(keysym);
}

// A core state carries modifiers in bits 0 to 7 and the group in bits 13 and 14. For example,
// 0x2001 gives Shift depressed and group 1.
void XkbKeymap::apply_state(std::uint16_t core_state) {
  xkb_mod_mask_t depressed = 0;
  xkb_mod_mask_t locked = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // Core bits the keymap has no modifier for are dropped.
    if (!(core_state & (1u << bit)) || parts_->core_mods[bit] == XKB_MOD_INVALID) continue;
    const xkb_mod_mask_t mask = 1u << parts_->core_mods[bit];
    if (parts_->core_mods[bit] == parts_->lock_index) {
      locked |= mask;
    } else {
      depressed |= mask;
    }
  }
  const xkb_layout_index_t group = (core_state >> 13) & 0x3;
  xkb_state_update_mask(parts_->state.get(), depressed, 0, locked, 0, 0, group);
}

std::string XkbKeymap::text(std::uint8_t keycode, std::uint16_t core_state) {
  apply_state(core_state);
  char buffer[64];
  const int length = xkb_state_key_get_utf8(parts_->state.get(), keycode, buffer, sizeof buffer);
  // A length of 64 or more means the text did not fit in the buffer, so empty is returned as for
  // no text.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// This returns the key's level 0 keysym in the layout chosen by the state's group, ignoring
// modifier levels.
std::uint32_t XkbKeymap::level1_keysym(std::uint8_t keycode, std::uint16_t core_state) {
  apply_state(core_state);
  const xkb_layout_index_t layout = xkb_state_key_get_layout(parts_->state.get(), keycode);
  if (layout == XKB_LAYOUT_INVALID) return XKB_KEY_NoSymbol;
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(parts_->keymap.get(), keycode, layout, 0, &syms) < 1) return XKB_KEY_NoSymbol;
  return syms[0];
}

// Layout 0 is used whatever group is in force.
std::uint32_t XkbKeymap::first_layout_keysym(std::uint8_t keycode) {
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(parts_->keymap.get(), keycode, 0, 0, &syms) < 1) return XKB_KEY_NoSymbol;
  return syms[0];
}

std::uint32_t XkbKeymap::keysym(std::uint8_t keycode, std::uint16_t core_state) {
  apply_state(core_state);
  // The library answers NoSymbol when a key yields more than one keysym.
  return xkb_state_key_get_one_sym(parts_->state.get(), keycode);
}

SynthesisKeycodes::SynthesisKeycodes() {
  // If the keymap cannot be opened, every method answers empty, null or false.
  if (auto keymap = XkbKeymap::open(XkbKeymap::Follow::KeymapAndGroup)) keymap_.emplace(std::move(*keymap));
}

void SynthesisKeycodes::refresh() {
  if (keymap_) keymap_->refresh();
}

std::optional<std::uint8_t> SynthesisKeycodes::find(std::uint32_t keysym) {
  if (!keymap_) return std::nullopt;
  return keymap_->keycode_for_keysym(keysym);
}

const LevelTable* SynthesisKeycodes::levels(unsigned group, std::uint8_t locked_mods) {
  if (!keymap_) return nullptr;
  // A new keyboard description has none of the bindings.
  if (keymap_->take_new_keyboard()) {
    bindings_.clear();
    spares_used_.clear();
  }
  // Keycodes once given a binding are left out, so the table never offers them as ordinary keys.
  return &keymap_->levels(group, locked_mods, spares_used_);
}

std::optional<SynthesisKeycodes::Spare> SynthesisKeycodes::spare_for(std::uint32_t keysym,
                                                                     std::chrono::steady_clock::time_point now) {
  if (!keymap_) return std::nullopt;
  // An existing binding for the keysym is reused and its time refreshed; false tells the caller no
  // new mapping is needed.
  for (Binding& binding : bindings_) {
    if (binding.keysym != keysym) continue;
    binding.used = now;
    return Spare{binding.keycode, false};
  }
  const LevelTable* table = keymap_->last_levels();
  // Spares come from the table of the last levels() call; with none, no spare is given.
  if (!table) return std::nullopt;
  const auto bound = [&](std::uint8_t keycode) {
    return std::ranges::any_of(bindings_, [&](const Binding& b) { return b.keycode == keycode; });
  };
  std::optional<std::uint8_t> keycode;
  // Spares that were used before and are free now are still spare in the keymap's eyes
  // only once it is read back; those come first, then the keymap's own, highest first.
  for (const std::uint8_t used : spares_used_)
    if (!keycode && !bound(used)) keycode = used;
  for (auto it = table->spare_keycodes().rbegin(); !keycode && it != table->spare_keycodes().rend(); ++it)
    if (!bound(*it)) keycode = *it;
  if (!keycode) return std::nullopt;
  bindings_.push_back({*keycode, keysym, now});
  // A keycode is recorded in spares_used_ once, however many times it is rebound.
  if (std::ranges::find(spares_used_, *keycode) == spares_used_.end()) spares_used_.push_back(*keycode);
  return Spare{*keycode, true};
}

// This is true only when every spare candidate, both those used before and those in the table, is
// bound. With no bindings it is false.
bool SynthesisKeycodes::spares_taken() const {
  if (!keymap_ || bindings_.empty()) return false;
  const LevelTable* table = keymap_->last_levels();
  if (!table) return false;
  const auto bound = [&](std::uint8_t keycode) {
    return std::ranges::any_of(bindings_, [&](const Binding& b) { return b.keycode == keycode; });
  };
  return std::ranges::all_of(spares_used_, bound) && std::ranges::all_of(table->spare_keycodes(), bound);
}

std::optional<std::chrono::steady_clock::time_point> SynthesisKeycodes::oldest_use() const {
  if (bindings_.empty()) return std::nullopt;
  return std::ranges::min_element(bindings_, {}, &Binding::used)->used;
}

void SynthesisKeycodes::renew(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
  // Bindings used at or after since count as used now.
  for (Binding& binding : bindings_)
    if (binding.used >= since) binding.used = now;
}

// Removed bindings keep their keycodes in spares_used_, so spare_for hands those out again first.
std::vector<std::uint8_t> SynthesisKeycodes::take_spares_used_before(std::chrono::steady_clock::time_point before) {
  std::vector<std::uint8_t> stale;
  std::erase_if(bindings_, [&](const Binding& binding) {
    if (binding.used >= before) return false;
    stale.push_back(binding.keycode);
    return true;
  });
  return stale;
}

}  // namespace brevalink::platform::x11
