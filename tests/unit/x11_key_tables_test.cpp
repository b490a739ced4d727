/*
 * Checks the X11 key tables in both directions. key_for_keysym names the key a captured keysym
 * belongs to, and us_keysym_for_key gives the keysym that synthesis sends for a key on a US
 * keyboard. The synthesis and capture tables must agree with these lookups and hold no repeated
 * entries.
 */
#include "platform/x11/x11-key-tables.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>

namespace brevalink::platform::x11 {
namespace {

struct CaptureCase {
  std::uint32_t keysym;
  // nullopt where the keysym must not be taken as any key.
  std::optional<Key> key;
};

TEST(X11KeyTables, CaptureNamesKeysByTheirFirstLevelKeysym) {
  // Shifted and unshifted keysyms and keypad variants reach the same key: both XK_z and XK_Z give
  // KeyZ, and XK_KP_Enter gives Return.
  const CaptureCase cases[] = {
      {XK_a, Key::KeyA},           {XK_z, Key::KeyZ},           {XK_Z, Key::KeyZ},
      {XK_0, Key::Num0},           {XK_9, Key::Num9},           {XK_space, Key::Space},
      {XK_BackSpace, Key::Backspace}, {XK_Tab, Key::Tab},       {XK_ISO_Left_Tab, Key::Tab},
      {XK_Return, Key::Return},    {XK_KP_Enter, Key::Return},  {XK_Caps_Lock, Key::CapsLock},
      {XK_Prior, Key::PageUp},     {XK_Next, Key::PageDown},    {XK_End, Key::End},
      {XK_Home, Key::Home},        {XK_Left, Key::LeftArrow},   {XK_Up, Key::UpArrow},
      {XK_Right, Key::RightArrow}, {XK_Down, Key::DownArrow},   {XK_KP_Home, Key::Home},
      {XK_KP_Left, Key::LeftArrow}, {XK_F3, Key::F3},           {XK_F12, Key::F12},
      {XK_Shift_L, Key::ShiftLeft}, {XK_Shift_R, Key::ShiftRight}, {XK_Control_L, Key::ControlLeft},
      {XK_Control_R, Key::ControlRight}, {XK_KP_7, raw_key(0x67)}, {XK_minus, Key::OemMinus},
      {XK_equal, Key::OemPlus},    {XK_bracketleft, Key::Oem4}, {XK_backslash, Key::Oem5},
      {XK_semicolon, Key::Oem1},   {XK_apostrophe, Key::Oem7},  {XK_grave, Key::Oem3},
      {XK_comma, Key::OemComma},   {XK_period, Key::OemPeriod}, {XK_slash, Key::Oem2},
      {XK_less, Key::Oem102},
      // No key: text-only keysyms and dead keys.
      {XK_dead_acute, std::nullopt}, {XK_odiaeresis, std::nullopt}, {XK_exclam, std::nullopt},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.keysym);
    EXPECT_EQ(key_for_keysym(c.keysym), c.key);
  }
}

TEST(X11KeyTables, SynthesisUsesTheUsKeyboard) {
  // The generic Shift key is sent as the left Shift keysym, while ShiftRight keeps its own.
  const CaptureCase cases[] = {
      {XK_a, Key::KeyA},         {XK_1, Key::Num1},          {XK_space, Key::Space},
      {XK_BackSpace, Key::Backspace}, {XK_Shift_R, Key::ShiftRight}, {XK_Return, Key::Return},
      {XK_Tab, Key::Tab},        {XK_apostrophe, Key::Oem7}, {XK_slash, Key::Oem2},
      {XK_grave, Key::Oem3},     {XK_bracketright, Key::Oem6}, {XK_Shift_L, Key::Shift},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.keysym);
    // Every case in this list has a key, so c.key always holds a value here.
    EXPECT_EQ(us_keysym_for_key(*c.key), c.keysym);
  }
  // Raw control codes have no key on a keyboard.
  EXPECT_EQ(us_keysym_for_key(raw_key(0x0A)), std::nullopt);
  EXPECT_EQ(us_keysym_for_key(raw_key(0x00)), std::nullopt);
}

TEST(X11KeyTables, WhatIsSentIsRecognisedAsTheSameKey) {
  const std::set<Key> generic = {Key::Shift, Key::Control, Key::Alt};
  std::set<Key> seen;
  for (const KeysymKey& entry : synthesis_key_table()) {
    SCOPED_TRACE(key_name(entry.key));
    // insert returns false for a key already seen, which flags a second table entry for that key.
    EXPECT_TRUE(seen.insert(entry.key).second) << "two keysyms for one key";
    // Shift, for example, is sent as the left Shift keysym, which capture names ShiftLeft, so the
    // generic keys cannot round-trip and are skipped.
    if (generic.contains(entry.key)) continue;
    EXPECT_EQ(key_for_keysym(entry.keysym), entry.key);
  }
  std::set<std::uint32_t> keysyms;
  for (const KeysymKey& entry : capture_key_table()) {
    // Each keysym may appear once in the capture table; a second insert of the same value fails
    // here.
    EXPECT_TRUE(keysyms.insert(entry.keysym).second) << "keysym " << entry.keysym << " named twice";
  }
}

}  // namespace
}  // namespace brevalink::platform::x11
