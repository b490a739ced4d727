/*
 * Tests the keystroke side of the program. map_char_to_key_stroke maps a character to a key code
 * plus symbol and Shift flags, and the synthesis helpers send key events through a Hook.
 * SynthesisTest installs fake input before each test. The fake synthesis records what is sent, can
 * fail chosen attempts or keys, and can echo events back to the fake hook. describe turns the
 * record into words, so a whole typed sequence compares as one string, and hooks start from a
 * SharedHookState whose Shift, Caps Lock and capture flags set the key state.
 */
#include "lib/keyCodeParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/MouseKeyboardHook.V2.hpp"
#include "platform/fake/fake-input.hpp"
#include "support/text_burst.hpp"

namespace brevalink {
namespace {

using platform::fake::SentKeyEvent;

struct StrokeCase {
  char32_t character;
  std::optional<std::uint8_t> code;
  bool is_symbol;
  bool needs_shift;
};

TEST(MapCharToKeyStroke, TheWholeCharacterTable) {
  // Letters map to their upper-case code, and needs_shift is set only for capitals. A symbol
  // shares its code with the other character on the same key, so ':' and ';' both give 0xBA and
  // only needs_shift tells them apart. Digits and letters are not symbols, but the blank is.
  const StrokeCase cases[] = {
      {U'a', 0x41, false, false}, {U'z', 0x5A, false, false}, {U'A', 0x41, false, true}, {U'Q', 0x51, false, true},
      {U' ', 0x20, true, false},  {U'0', 0x30, false, false}, {U'9', 0x39, false, false},
      {U'!', 0x31, true, true},   {U'"', 0xDE, true, true},   {U'#', 0x33, true, true},  {U'$', 0x34, true, true},
      {U'%', 0x35, true, true},   {U'&', 0x37, true, true},   {U'\'', 0xDE, true, false}, {U'(', 0x39, true, true},
      {U')', 0x30, true, true},   {U'*', 0x38, true, true},   {U'+', 0xBB, true, true},  {U',', 0xBC, true, false},
      {U'-', 0xBD, true, false},  {U'.', 0xBE, true, false},  {U'/', 0xBF, true, false}, {U':', 0xBA, true, true},
      {U';', 0xBA, true, false},  {U'<', 0xBC, true, true},   {U'=', 0xBB, true, false}, {U'>', 0xBE, true, true},
      {U'?', 0xBF, true, true},   {U'@', 0x32, true, true},   {U'[', 0xDB, true, false}, {U'\\', 0xDC, true, false},
      {U']', 0xDD, true, false},  {U'^', 0x36, true, true},   {U'_', 0xBD, true, true},  {U'`', 0xC0, true, false},
      {U'{', 0xDB, true, true},   {U'|', 0xDC, true, true},   {U'}', 0xDD, true, true},  {U'~', 0xC0, true, true},
      // Control characters and DEL go out as their own code.
      {U'\t', 0x09, false, false}, {U'\r', 0x0D, false, false}, {U'\n', 0x0A, false, false},
      {U'\b', 0x08, false, false}, {U'\x7f', 0x7F, false, false}, {U'\0', 0x00, false, false},
      // Past ASCII: only what lower-cases to a letter a to z, typed with Shift.
      {U'\u212A', 0x4B, false, true},  // Kelvin sign
      {U'\u0130', 0x49, false, true},  // capital I with dot above
      {U'é', std::nullopt, false, false}, {U'É', std::nullopt, false, false}, {U'€', std::nullopt, false, false},
      {U'\U0001F600', std::nullopt, false, false}, {static_cast<char32_t>(0x110000), std::nullopt, false, false},
  };
  // Characters without a key return an empty key; their flags are not checked, because the loop
  // continues first.
  for (const StrokeCase& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.character));
    const KeyStroke stroke = map_char_to_key_stroke(c.character);
    ASSERT_EQ(stroke.key.has_value(), c.code.has_value());
    if (!c.code) continue;
    EXPECT_EQ(platform::key_code(*stroke.key), *c.code);
    EXPECT_EQ(stroke.is_symbol, c.is_symbol);
    EXPECT_EQ(stroke.needs_shift, c.needs_shift);
  }
}

// Reads sent events as words: "Shift+" and "Shift-" for the right Shift, a key's short
// name for a press directly followed by its release.
std::string describe(const std::vector<SentKeyEvent>& events) {
  std::string out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const SentKeyEvent& event = events[i];
    std::string word;
    if (event.key == Key::ShiftRight) {
      word = event.action == KeyAction::Press ? "Shift+" : "Shift-";
    } else if (event.action == KeyAction::Press && i + 1 < events.size() &&
               events[i + 1] == SentKeyEvent{event.key, KeyAction::Release}) {
      word = platform::key_name(event.key);
      // Drops a "Key" or "Num" prefix, so "KeyH" reads as "H".
      if (word.starts_with("Key") || word.starts_with("Num")) word = word.substr(3);
      ++i;
    } else {
      // Any other event, such as a lone press or a release out of order, is marked unpaired, so a
      // broken sequence shows up in the comparison.
      word = "unpaired:" + platform::key_name(event.key);
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

class SynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture keeps pointers to the installed fake hook and fake synthesis for the test body.
    auto fakes = platform::fake::install_fake_input();
    hook_fake = &fakes.hook;
    synthesis = &fakes.synthesis;
  }

  // A hook in the given key state, capturing as after start-up.
  Hook make_hook(bool shift_down, bool caps_lock, bool capturing = true) {
    // Sets capturing and enabled as they would be after start-up, without calling start_hook, so
    // no listening thread is involved.
    auto shared = std::make_shared<SharedHookState>();
    shared->state.shift_down = shift_down;
    shared->state.caps_lock = caps_lock;
    shared->state.capturing = capturing;
    shared->state.enabled = true;
    return Hook(shared);
  }

  platform::fake::FakeInputHook* hook_fake = nullptr;
  platform::fake::FakeInputSynthesis* synthesis = nullptr;
};

TEST_F(SynthesisTest, SendInputEventsStopsTheErasureAtItsFirstFailure) {
  const std::vector<SyntheticEvent> backspaces = {{KeyAction::Press, Key::Backspace},
                                                  {KeyAction::Release, Key::Backspace},
                                                  {KeyAction::Press, Key::Backspace},
                                                  {KeyAction::Release, Key::Backspace}};
  Hook hook = make_hook(false, false);
  // stop_on_failure_until covers all four events, so any failed attempt ends the whole burst.
  const platform::Burst erasure{.events = backspaces, .stop_on_failure_until = backspaces.size()};
  EXPECT_FALSE(send_input_events(hook, erasure).first_failure);
  EXPECT_EQ(describe(synthesis->sent()), "Backspace Backspace");
  EXPECT_EQ(synthesis->wait_calls(), 1);  // sent means seen by the capture

  synthesis->clear();
  synthesis->fail_attempt(1);
  // When attempt 1, the first release, fails, first_failure is 1 and only the first press was
  // sent; nothing after it goes out.
  EXPECT_EQ(send_input_events(hook, erasure).first_failure, 1u);
  EXPECT_EQ(synthesis->sent(), (std::vector<SentKeyEvent>{{Key::Backspace, KeyAction::Press}}));
}

struct TypeCase {
  const char* name;
  bool shift_down;
  bool caps_lock;
  std::string text;
  std::string expected;
};

TEST_F(SynthesisTest, TypeTextByShiftAndCapsLock) {
  // With neither Shift nor Caps Lock held, the program presses right Shift around each run of
  // shifted characters. With Shift already held it adds none, and with both held, symbols that
  // need Shift still get it. ß yields two S keys, since full upper-casing turns it into SS.
  // Characters without a key are skipped without breaking a Shift run, and a line feed goes out as
  // its raw code.
  const TypeCase cases[] = {
      {"neither", false, false, "Hello, World!",
       "Shift+ H Shift- E L L O OemComma Space Shift+ W Shift- O R L D Shift+ 1 Shift-"},
      {"a run of shifted characters in one Shift", false, false, "ABc", "Shift+ A B Shift- C"},
      {"shifted symbols", false, false, "a@b_c:", "A Shift+ 2 Shift- B Shift+ OemMinus Shift- C Shift+ Oem1 Shift-"},
      // Caps Lock changes letters only: the symbol that needs Shift still gets it.
      {"Caps Lock", false, true, "Hello!", "H E L L O Shift+ 1 Shift-"},
      {"Caps Lock, unshifted symbols", false, true, "a-b.", "A OemMinus B OemPeriod"},
      {"Shift held: upper case, never the program's Shift", true, false, "Hello!", "H E L L O 1"},
      {"both: lower case, symbols get Shift", true, true, "Hello?", "H E L L O Shift+ Oem2 Shift-"},
      {"full upper-casing", false, true, "straße", "S T R A S S E"},
      {"characters without a key are skipped", false, false, "café", "C A F"},
      {"a skipped character keeps the Shift", false, false, "AéB", "Shift+ A B Shift-"},
      {"line feed as its raw code", false, false, "a\nb", "A Unknown(0x0a) B"},
      {"tab and return", false, false, "\t\r", "Tab Return"},
      {"empty text", false, false, "", ""},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    synthesis->clear();
    Hook hook = make_hook(c.shift_down, c.caps_lock);
    testing::type_under_hook(hook, c.text);
    EXPECT_EQ(describe(synthesis->sent()), c.expected);
    // Capture must be back on after every typed text, including the empty one.
    EXPECT_TRUE(hook.capturing());
  }
}

TEST_F(SynthesisTest, SendingPausesCaptureOnlyWhenItWasOn) {
  std::vector<bool> capturing_at_send;
  Hook hook = make_hook(false, false);
  synthesis->on_send([&](const SentKeyEvent&) { capturing_at_send.push_back(hook.capturing()); });
  testing::type_under_hook(hook, "Ab");
  // "Ab" sends six events (Shift down, the A pair, Shift up, the B pair), and capture was off at
  // each of them. A single wait covers the whole text.
  EXPECT_EQ(capturing_at_send, std::vector<bool>(6, false));
  EXPECT_TRUE(hook.capturing());
  EXPECT_EQ(synthesis->wait_calls(), 1);

  Hook paused = make_hook(false, false, /*capturing=*/false);
  synthesis->on_send({});
  testing::type_under_hook(paused, "a");
  EXPECT_FALSE(paused.capturing());  // not ours to resume
}

TEST_F(SynthesisTest, FailedEventsDoNotStopTheTyping) {
  synthesis->fail_key(Key::KeyB);
  Hook hook = make_hook(false, false);
  testing::type_under_hook(hook, "aBc");
  // The failed B pair is dropped, but Shift still goes down and up around it and c follows, so one
  // failed key does not end the text.
  EXPECT_EQ(describe(synthesis->sent()), "A Shift+ Shift- C");
}

TEST_F(SynthesisTest, OwnEventsComingBackReachNoListener) {
  // As on a desktop: every sent event reaches the hook again, later.
  synthesis->echo_to(hook_fake);
  Hook hook(create_hook_state());
  std::vector<std::string> pressed;
  hook.add_key_press_listener([&](KeyEvent e) { pressed.push_back(platform::key_name(e.key)); });
  hook.start_hook();
  // The hook must be listening before anything is sent, or the echoes could arrive before it
  // starts.
  ASSERT_TRUE(hook_fake->wait_listening());

  ASSERT_FALSE(send_input_events(hook, {.events = {{KeyAction::Press, Key::Backspace}, {KeyAction::Release, Key::Backspace}}})
                   .first_failure);
  testing::type_under_hook(hook, "Hi!");
  synthesis->deliver_echoes();  // whatever is still on its way
  // None of the echoed Backspace, Shift or letter events reached the listener.
  EXPECT_TRUE(pressed.empty());
  EXPECT_FALSE(hook.shift_down());  // the program's Shift was tracked down and up
  // A key pressed by the user still reaches the listener, so ignoring the program's own events did
  // not stop listening.
  ASSERT_TRUE(hook_fake->press(Key::KeyX, "x"));
  EXPECT_EQ(pressed, (std::vector<std::string>{"KeyX"}));
}

}  // namespace
}  // namespace brevalink
