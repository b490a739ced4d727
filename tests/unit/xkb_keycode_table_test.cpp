// Which key synthesis presses for a keysym in each layout group, on keymaps compiled from
// the system's keyboard descriptions as setxkbmap would make them.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/x11/xkb-keymap.hpp"

namespace brevalink::platform::x11 {
namespace {

struct ContextUnref {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapUnref {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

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

  std::unique_ptr<xkb_context, ContextUnref> context_{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
  std::unique_ptr<xkb_keymap, KeymapUnref> keymap_;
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

}  // namespace
}  // namespace brevalink::platform::x11
