// Keys as the program names them: Windows virtual-key codes. A named key is an enumerator;
// any other code is carried raw in the same type (Key{0x5B}).
#pragma once

#include <cstdint>
#include <string>

namespace brevalink::platform {

enum class Key : std::uint8_t {
  Backspace = 0x08,
  Tab = 0x09,
  Return = 0x0D,  // both Enter keys
  Shift = 0x10,
  Control = 0x11,
  Alt = 0x12,
  Pause = 0x13,
  CapsLock = 0x14,
  Escape = 0x1B,
  Space = 0x20,
  PageUp = 0x21,
  PageDown = 0x22,
  End = 0x23,
  Home = 0x24,
  LeftArrow = 0x25,
  UpArrow = 0x26,
  RightArrow = 0x27,
  DownArrow = 0x28,
  PrintScreen = 0x2C,
  Insert = 0x2D,
  Delete = 0x2E,
  Num0 = 0x30, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  KeyA = 0x41, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  MetaLeft = 0x5B,
  MetaRight = 0x5C,
  Menu = 0x5D,
  Kp0 = 0x60, Kp1, Kp2, Kp3, Kp4, Kp5, Kp6, Kp7, Kp8, Kp9,
  KpMultiply = 0x6A,
  KpPlus = 0x6B,
  KpMinus = 0x6D,
  KpDecimal = 0x6E,
  KpDivide = 0x6F,
  F1 = 0x70, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  NumLock = 0x90,
  ScrollLock = 0x91,
  ShiftLeft = 0xA0,
  ShiftRight = 0xA1,
  ControlLeft = 0xA2,
  ControlRight = 0xA3,
  AltLeft = 0xA4,
  AltRight = 0xA5,
  Oem1 = 0xBA,       // ; :
  OemPlus = 0xBB,    // = +
  OemComma = 0xBC,   // , <
  OemMinus = 0xBD,   // - _
  OemPeriod = 0xBE,  // . >
  Oem2 = 0xBF,       // / ?
  Oem3 = 0xC0,       // ` ~
  Oem4 = 0xDB,       // [ {
  Oem5 = 0xDC,       // \ |
  Oem6 = 0xDD,       // ] }
  Oem7 = 0xDE,       // ' "
  Oem102 = 0xE2,     // the extra key beside left Shift on ISO keyboards
};

constexpr std::uint8_t key_code(Key key) { return static_cast<std::uint8_t>(key); }
constexpr Key raw_key(std::uint8_t code) { return static_cast<Key>(code); }

// The key's name for debug lines ("KeyA", "Return", or "Unknown(0x5b)" for a raw code).
std::string key_name(Key key);

enum class KeyAction : std::uint8_t { Press, Release };

enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, Unknown = 3 };

}  // namespace brevalink::platform
