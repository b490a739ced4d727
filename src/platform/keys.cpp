#include "platform/keys.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace brevalink::platform {

namespace {

struct NamedKey {
  Key key;
  const char* name;
};

constexpr std::array<NamedKey, 46> kNames{{
    {Key::Backspace, "Backspace"},   {Key::Tab, "Tab"},           {Key::Return, "Return"},
    {Key::Shift, "Shift"},           {Key::Control, "Control"},   {Key::Alt, "Alt"},
    {Key::Pause, "Pause"},           {Key::CapsLock, "CapsLock"}, {Key::Escape, "Escape"},
    {Key::Space, "Space"},           {Key::PageUp, "PageUp"},     {Key::PageDown, "PageDown"},
    {Key::End, "End"},               {Key::Home, "Home"},         {Key::LeftArrow, "LeftArrow"},
    {Key::UpArrow, "UpArrow"},       {Key::RightArrow, "RightArrow"}, {Key::DownArrow, "DownArrow"},
    {Key::PrintScreen, "PrintScreen"}, {Key::Insert, "Insert"},   {Key::Delete, "Delete"},
    {Key::MetaLeft, "MetaLeft"},     {Key::MetaRight, "MetaRight"}, {Key::Menu, "Menu"},
    {Key::KpMultiply, "KpMultiply"}, {Key::KpPlus, "KpPlus"},     {Key::KpMinus, "KpMinus"},
    {Key::KpDecimal, "KpDecimal"},   {Key::KpDivide, "KpDivide"}, {Key::NumLock, "NumLock"},
    {Key::ScrollLock, "ScrollLock"}, {Key::ShiftLeft, "ShiftLeft"}, {Key::ShiftRight, "ShiftRight"},
    {Key::ControlLeft, "ControlLeft"}, {Key::ControlRight, "ControlRight"}, {Key::AltLeft, "AltLeft"},
    {Key::AltRight, "AltRight"},     {Key::Oem1, "Oem1"},         {Key::OemPlus, "OemPlus"},
    {Key::OemComma, "OemComma"},     {Key::OemMinus, "OemMinus"}, {Key::OemPeriod, "OemPeriod"},
    {Key::Oem2, "Oem2"},             {Key::Oem3, "Oem3"},         {Key::Oem4, "Oem4"},
    {Key::Oem5, "Oem5"},
}};

}  // namespace

std::string key_name(Key key) {
  const std::uint8_t code = key_code(key);
  if (code >= 0x30 && code <= 0x39) return fmt::format("Num{}", static_cast<char>(code));
  if (code >= 0x41 && code <= 0x5A) return fmt::format("Key{}", static_cast<char>(code));
  if (code >= 0x60 && code <= 0x69) return fmt::format("Kp{}", code - 0x60);
  if (code >= 0x70 && code <= 0x7B) return fmt::format("F{}", code - 0x70 + 1);
  if (key == Key::Oem6) return "Oem6";
  if (key == Key::Oem7) return "Oem7";
  if (key == Key::Oem102) return "Oem102";
  for (const NamedKey& named : kNames) {
    if (named.key == key) return named.name;
  }
  return fmt::format("Unknown({:#04x})", code);
}

}  // namespace brevalink::platform
