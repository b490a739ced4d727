#include "platform/x11/x11-key-tables.hpp"

#include <X11/keysym.h>

#include <array>
#include <vector>

namespace brevalink::platform::x11 {

namespace {

// Keys that are one keysym to one key both ways.
constexpr KeysymKey kCommon[] = {
    {XK_BackSpace, Key::Backspace},   {XK_Tab, Key::Tab},
    {XK_Return, Key::Return},         {XK_Pause, Key::Pause},
    {XK_Caps_Lock, Key::CapsLock},    {XK_Escape, Key::Escape},
    {XK_space, Key::Space},           {XK_Prior, Key::PageUp},
    {XK_Next, Key::PageDown},         {XK_End, Key::End},
    {XK_Home, Key::Home},             {XK_Left, Key::LeftArrow},
    {XK_Up, Key::UpArrow},            {XK_Right, Key::RightArrow},
    {XK_Down, Key::DownArrow},        {XK_Print, Key::PrintScreen},
    {XK_Insert, Key::Insert},         {XK_Delete, Key::Delete},
    {XK_Super_L, Key::MetaLeft},      {XK_Super_R, Key::MetaRight},
    {XK_Menu, Key::Menu},             {XK_KP_Multiply, Key::KpMultiply},
    {XK_KP_Add, Key::KpPlus},         {XK_KP_Subtract, Key::KpMinus},
    {XK_KP_Decimal, Key::KpDecimal},  {XK_KP_Divide, Key::KpDivide},
    {XK_Num_Lock, Key::NumLock},      {XK_Scroll_Lock, Key::ScrollLock},
    {XK_Shift_L, Key::ShiftLeft},     {XK_Shift_R, Key::ShiftRight},
    {XK_Control_L, Key::ControlLeft}, {XK_Control_R, Key::ControlRight},
    {XK_Alt_L, Key::AltLeft},         {XK_Alt_R, Key::AltRight},
    {XK_semicolon, Key::Oem1},        {XK_equal, Key::OemPlus},
    {XK_comma, Key::OemComma},        {XK_minus, Key::OemMinus},
    {XK_period, Key::OemPeriod},      {XK_slash, Key::Oem2},
    {XK_grave, Key::Oem3},            {XK_bracketleft, Key::Oem4},
    {XK_backslash, Key::Oem5},        {XK_bracketright, Key::Oem6},
    {XK_apostrophe, Key::Oem7},
};

// Capture only: other keysyms that a key's first level can carry.
constexpr KeysymKey kCaptureOnly[] = {
    {XK_KP_Enter, Key::Return},        {XK_ISO_Left_Tab, Key::Tab},
    {XK_ISO_Level3_Shift, Key::AltRight}, {XK_Meta_L, Key::AltLeft},
    {XK_Meta_R, Key::AltRight},        {XK_KP_Home, Key::Home},
    {XK_KP_End, Key::End},             {XK_KP_Prior, Key::PageUp},
    {XK_KP_Next, Key::PageDown},       {XK_KP_Left, Key::LeftArrow},
    {XK_KP_Up, Key::UpArrow},          {XK_KP_Right, Key::RightArrow},
    {XK_KP_Down, Key::DownArrow},      {XK_KP_Insert, Key::Insert},
    {XK_KP_Delete, Key::Delete},       {XK_KP_Begin, raw_key(0x0C)},
    {XK_less, Key::Oem102},
};

// Synthesis only: the generic modifier codes go out as the left-hand key.
constexpr KeysymKey kSynthesisOnly[] = {
    {XK_Shift_L, Key::Shift},
    {XK_Control_L, Key::Control},
    {XK_Alt_L, Key::Alt},
};

template <class Add>
void add_ranges(Add add) {
  for (std::uint32_t i = 0; i < 26; ++i) add(XK_a + i, raw_key(static_cast<std::uint8_t>(0x41 + i)));
  for (std::uint32_t i = 0; i < 10; ++i) add(XK_0 + i, raw_key(static_cast<std::uint8_t>(0x30 + i)));
  for (std::uint32_t i = 0; i < 10; ++i) add(XK_KP_0 + i, raw_key(static_cast<std::uint8_t>(0x60 + i)));
  for (std::uint32_t i = 0; i < 12; ++i) add(XK_F1 + i, raw_key(static_cast<std::uint8_t>(0x70 + i)));
}

std::vector<KeysymKey> build_capture() {
  std::vector<KeysymKey> table(std::begin(kCommon), std::end(kCommon));
  table.insert(table.end(), std::begin(kCaptureOnly), std::end(kCaptureOnly));
  add_ranges([&](std::uint32_t keysym, Key key) { table.push_back({keysym, key}); });
  // A layout whose first level is upper case still names the letter's key.
  for (std::uint32_t i = 0; i < 26; ++i) table.push_back({XK_A + i, raw_key(static_cast<std::uint8_t>(0x41 + i))});
  return table;
}

std::vector<KeysymKey> build_synthesis() {
  std::vector<KeysymKey> table(std::begin(kCommon), std::end(kCommon));
  table.insert(table.end(), std::begin(kSynthesisOnly), std::end(kSynthesisOnly));
  add_ranges([&](std::uint32_t keysym, Key key) { table.push_back({keysym, key}); });
  return table;
}

}  // namespace

std::span<const KeysymKey> capture_key_table() {
  static const std::vector<KeysymKey> table = build_capture();
  return table;
}

std::span<const KeysymKey> synthesis_key_table() {
  static const std::vector<KeysymKey> table = build_synthesis();
  return table;
}

std::optional<Key> key_for_keysym(std::uint32_t keysym) {
  for (const KeysymKey& entry : capture_key_table()) {
    if (entry.keysym == keysym) return entry.key;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> us_keysym_for_key(Key key) {
  for (const KeysymKey& entry : synthesis_key_table()) {
    if (entry.key == key) return entry.keysym;
  }
  return std::nullopt;
}

}  // namespace brevalink::platform::x11
