// Which key synthesis presses for a keysym in each layout group, on keymaps compiled from
// the system's keyboard descriptions as setxkbmap would make them.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/x11/xkb-keymap.hpp"

namespace brevalink::platform::x11 {
namespace {

class KeycodeTableTest : public ::testing::Test {
 protected:
  xkb_keymap* keymap(const char* layouts) {
    const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    keymap_.reset(xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    return keymap_.get();
  }
  // The keycode of a key by its place on the keyboard (AD01 is the key right of Tab).
  std::optional<std::uint8_t> place(const char* name) {
    const xkb_keycode_t keycode = xkb_keymap_key_by_name(keymap_.get(), name);
    if (keycode == XKB_KEYCODE_INVALID) return std::nullopt;
    return static_cast<std::uint8_t>(keycode);
  }

  XkbContextPtr context_{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
  XkbKeymapPtr keymap_;
};

TEST_F(KeycodeTableTest, EachGroupTypesItsOwnLetters) {
  struct Case {
    const char* layouts;
    xkb_layout_index_t group;
    std::uint32_t keysym;
    const char* place;
  };
  const Case cases[] = {
      // German: y and z change places.
      {"us,de", 0, XK_y, "AD06"},
      {"us,de", 0, XK_z, "AB01"},
      {"us,de", 1, XK_y, "AB01"},
      {"us,de", 1, XK_z, "AD06"},
      {"us,de", 1, XK_t, "AD05"},
      // French: a and q, z and w change places; m sits right of l.
      {"us,fr", 1, XK_a, "AD01"},
      {"us,fr", 1, XK_q, "AC01"},
      {"us,fr", 1, XK_z, "AD02"},
      {"us,fr", 1, XK_w, "AB01"},
      {"us,fr", 1, XK_m, "AC10"},
      {"fr,us", 1, XK_a, "AC01"},
      {"fr,us", 1, XK_q, "AD01"},
      {"fr,us", 0, XK_a, "AD01"},
      // French digits are on the second level of the top row: the key that Shift makes a 1.
      {"us,fr", 1, XK_1, "AE01"},
      {"fr", 0, XK_2, "AE02"},
      // Keys that every group shares.
      {"us,de", 1, XK_BackSpace, "BKSP"},
      {"us,de", 1, XK_space, "SPCE"},
      {"us,de", 1, XK_Shift_R, "RTSH"},
      {"us,fr", 1, XK_Return, "RTRN"},
      {"us,de", 1, XK_KP_1, "KP1"},
      // A keysym the active group lacks: the key in that place on the other group.
      {"us,de", 1, XK_grave, "TLDE"},
      {"de,us", 0, XK_grave, "TLDE"},
      {"us,ru", 1, XK_a, "AC01"},
      {"ru,us", 0, XK_q, "AD01"},
      // A second-level keysym of the active group comes before a first-level one elsewhere.
      {"us,de", 1, XK_semicolon, "AB08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.group) + " keysym " +
                 std::to_string(c.keysym));
    ASSERT_TRUE(keymap(c.layouts));
    const KeycodeTable table(keymap_.get(), c.group);
    EXPECT_EQ(table.find(c.keysym), place(c.place));
  }
}

TEST_F(KeycodeTableTest, AGroupPastTheLastWrapsAsTheServerDoes) {
  ASSERT_TRUE(keymap("us,de"));
  EXPECT_EQ(KeycodeTable(keymap_.get(), 2).find(XK_y), place("AD06"));
  EXPECT_EQ(KeycodeTable(keymap_.get(), 3).find(XK_y), place("AB01"));
}

TEST_F(KeycodeTableTest, KeysymsWithoutAKeyAreNotFound) {
  ASSERT_TRUE(keymap("us,de"));
  const KeycodeTable table(keymap_.get(), 1);
  EXPECT_EQ(table.find(XK_Greek_alpha), std::nullopt);
  EXPECT_EQ(table.find(XK_VoidSymbol), std::nullopt);
  EXPECT_EQ(KeycodeTable().find(XK_a), std::nullopt);
}

// Where a character is typed: the key by its place, the group and the modifier keys held.
TEST_F(KeycodeTableTest, EachCharacterIsTypedAtItsOwnLevel) {
  constexpr std::uint8_t none = 0, shift = kShiftKey, level3 = kLevel3Key;
  constexpr xkb_mod_mask_t caps = 1u << 1;
  struct Case {
    const char* layouts;
    xkb_layout_index_t group;
    xkb_mod_mask_t locked;
    std::uint32_t keysym;
    const char* place;
    xkb_layout_index_t typed_in;
    std::uint8_t modifiers;
  };
  const Case cases[] = {
      {"us", 0, 0, XK_apostrophe, "AC11", 0, none},
      {"us", 0, 0, XK_question, "AB10", 0, shift},
      {"us", 0, 0, XK_A, "AC01", 0, shift},
      // German: the apostrophe is Shift and the key right of the quote key's place, the
      // question mark Shift and the key right of 0, @ the third level of q.
      {"de", 0, 0, XK_apostrophe, "BKSL", 0, shift},
      {"de", 0, 0, XK_question, "AE11", 0, shift},
      {"de", 0, 0, XK_at, "AD01", 0, level3},
      {"de", 0, 0, XK_numbersign, "BKSL", 0, none},
      {"us,de", 1, 0, XK_braceleft, "AE07", 1, level3},
      {"us,de", 1, 0, XK_Z, "AD06", 1, shift},
      // French: the full stop is Shift and the semicolon key, digits Shift and the
      // top row, the exclamation mark a first level.
      {"fr", 0, 0, XK_period, "AB08", 0, shift},
      {"fr", 0, 0, XK_semicolon, "AB08", 0, none},
      {"fr", 0, 0, XK_1, "AE01", 0, shift},
      {"fr", 0, 0, XK_exclam, "AB10", 0, none},
      {"us,fr", 1, 0, XK_at, "AE10", 1, level3},
      // Caps Lock on: a capital without Shift, a small letter with it.
      {"us", 0, caps, XK_A, "AC01", 0, none},
      {"us", 0, caps, XK_a, "AC01", 0, shift},
      {"us", 0, caps, XK_1, "AE01", 0, none},
      // Latin letters while the Cyrillic group is on: typed in the Latin group; what the
      // Cyrillic group has, in that group.
      {"us,ru", 1, 0, XK_t, "AD05", 0, none},
      {"us,ru", 1, 0, XK_T, "AD05", 0, shift},
      {"us,ru", 1, 0, XK_question, "AE07", 1, shift},
      {"us,ru", 1, 0, XK_Cyrillic_ie, "AD05", 1, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.group) + " keysym " +
                 std::to_string(c.keysym));
    ASSERT_TRUE(keymap(c.layouts));
    const LevelTable table(keymap_.get(), c.group, c.locked);
    const auto keycode = place(c.place);
    ASSERT_TRUE(keycode);
    EXPECT_EQ(table.find(c.keysym), (LevelKey{*keycode, c.typed_in, c.modifiers}));
  }
}

TEST_F(KeycodeTableTest, KeysymsOnDeadKeysOnlyOrLeftOutKeysAreNotFound) {
  ASSERT_TRUE(keymap("de"));
  const LevelTable table(keymap_.get(), 0, 0);
  // German gives ^ and ` only as dead keys: they need a key of their own.
  EXPECT_EQ(table.find(XK_asciicircum), std::nullopt);
  EXPECT_EQ(table.find(XK_grave), std::nullopt);
  EXPECT_FALSE(table.spare_keycodes().empty());
  for (const std::uint8_t spare : table.spare_keycodes()) {
    const xkb_keysym_t* syms = nullptr;
    EXPECT_EQ(xkb_keymap_key_get_syms_by_level(keymap_.get(), spare, 0, 0, &syms), 0) << int(spare);
  }
  const auto q = place("AD01");
  ASSERT_TRUE(q);
  EXPECT_EQ(LevelTable(keymap_.get(), 0, 0, {*q}).find(XK_q), std::nullopt);
}

}  // namespace
}  // namespace brevalink::platform::x11
