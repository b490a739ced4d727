#include "lib/MouseKeyboardHook.V2.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake-input.hpp"
#include "support/desktop_session.hpp"

namespace brevalink {
namespace {

using platform::InputEvent;
using platform::InputEventKind;

InputEvent press(Key key, std::string text = {}) {
  return {.kind = InputEventKind::KeyPress, .key = key, .text = std::move(text)};
}
InputEvent release(Key key) { return {.kind = InputEventKind::KeyRelease, .key = key}; }
InputEvent button_down(MouseButton button, std::uint8_t code = 0) {
  return {.kind = InputEventKind::ButtonPress, .button = button, .button_code = code};
}
InputEvent button_up(MouseButton button, std::uint8_t code = 0) {
  return {.kind = InputEventKind::ButtonRelease, .button = button, .button_code = code};
}
InputEvent move_to(double x, double y) { return {.kind = InputEventKind::Move, .x = x, .y = y}; }

// What every kind of listener saw, as one readable line per call.
struct Calls {
  std::vector<std::string> lines;

  void attach(HookState& state) {
    state.key_press_listeners.push_back(
        [this](KeyEvent e) { lines.push_back("press " + platform::key_name(e.key) + " '" + e.text + "'"); });
    state.key_release_listeners.push_back(
        [this](KeyEvent e) { lines.push_back("release " + platform::key_name(e.key) + " '" + e.text + "'"); });
    state.click_listeners.push_back([this](ButtonEvent e) { lines.push_back("click " + describe(e)); });
    state.drag_listeners.push_back([this](ButtonEvent e) { lines.push_back("drag " + describe(e)); });
    state.move_listeners.push_back(
        [this](double x, double y) { lines.push_back("move " + std::to_string(int(x)) + "," + std::to_string(int(y))); });
    state.shortcut_listeners.push_back(
        [this](ShortcutCode code) { lines.push_back("shortcut " + std::to_string(int(code))); });
  }

  static std::string describe(const ButtonEvent& e) {
    return std::to_string(int(e.button)) + "/" + std::to_string(int(e.code)) + " at " + std::to_string(int(e.x)) +
           "," + std::to_string(int(e.y));
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.capturing = true;
    state.enabled = true;
    calls.attach(state);
  }

  std::vector<std::string> run(const std::vector<InputEvent>& events) {
    for (const InputEvent& event : events) dispatch_hook_event(state, event);
    return calls.lines;
  }

  HookState state;
  Calls calls;
};

using Lines = std::vector<std::string>;

struct KeyCase {
  const char* name;
  std::vector<InputEvent> events;
  bool enabled;
  Lines expected;
};

// Dispatches the case's events to a fresh capturing state and checks the listener calls;
// gives whether the state was left busy.
bool run_case(const KeyCase& c) {
  HookState fresh;
  fresh.capturing = true;
  fresh.enabled = c.enabled;
  Calls seen;
  seen.attach(fresh);
  for (const InputEvent& event : c.events) dispatch_hook_event(fresh, event);
  EXPECT_EQ(seen.lines, c.expected);
  return fresh.busy;
}

TEST_F(DispatchTest, KeyPressesAndReleasesByKeyModifierAndEnabled) {
  const KeyCase cases[] = {
      {"plain letter", {press(Key::KeyA, "a"), release(Key::KeyA)}, true, {"press KeyA 'a'", "release KeyA ''"}},
      {"Ctrl+V gives CtrlV on release only",
       {press(Key::ControlLeft), press(Key::KeyV, "\x16"), release(Key::KeyV), release(Key::ControlLeft)},
       true,
       {"press ControlLeft ''", "shortcut 0", "release ControlLeft ''"}},
      {"right Ctrl with C, Y, Z",
       {press(Key::ControlRight), press(Key::KeyC), release(Key::KeyC), press(Key::KeyY), release(Key::KeyY),
        press(Key::KeyZ), release(Key::KeyZ)},
       true,
       {"press ControlRight ''", "shortcut 1", "shortcut 2", "shortcut 3"}},
      {"V, C, Y, Z without Ctrl are typed",
       {press(Key::KeyV, "v"), release(Key::KeyV), press(Key::KeyZ, "z")},
       true,
       {"press KeyV 'v'", "release KeyV ''", "press KeyZ 'z'"}},
      {"Shift+Insert and Ctrl+Insert give CtrlV and CtrlC on the press",
       {press(Key::ShiftLeft), press(Key::Insert), release(Key::ShiftLeft), release(Key::Insert), press(Key::ControlLeft),
        press(Key::Insert), release(Key::Insert), press(Key::Insert)},
       true,
       {"press ShiftLeft ''", "shortcut 0", "release ShiftLeft ''", "release Insert ''", "press ControlLeft ''",
        "shortcut 1", "release Insert ''", "shortcut 1"}},
      {"Insert alone is a key", {press(Key::Insert), release(Key::Insert)}, true, {"press Insert ''", "release Insert ''"}},
      {"Return and F3 call no press listener", {press(Key::Return, "\r"), release(Key::Return), press(Key::F3), release(Key::F3)},
       true, {"shortcut 5", "shortcut 4"}},
      {"disabled: only shortcuts", {press(Key::KeyA, "a"), release(Key::KeyA), press(Key::F3), release(Key::F3),
                                    press(Key::Return), release(Key::Return)},
       false, {"shortcut 4", "shortcut 5"}},
      {"Shift alone reaches the press listeners with no text", {press(Key::ShiftLeft)}, true, {"press ShiftLeft ''"}},
      {"a release carries no text", {release(Key::Tab)}, true, {"release Tab ''"}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(run_case(c));
  }
}

// The application pastes, copies or undoes at the key's press; the shortcut follows the
// press, whichever key is let go first, and the key's release is no plain letter.
TEST_F(DispatchTest, ACtrlLetterIsAShortcutWhicheverKeyIsLetGoFirst) {
  auto ctrl_first = [](Key ctrl, Key letter) {
    return std::vector<InputEvent>{press(ctrl), press(letter), release(ctrl), release(letter)};
  };
  const KeyCase cases[] = {
      {"Ctrl released before V", ctrl_first(Key::ControlLeft, Key::KeyV), true,
       {"press ControlLeft ''", "release ControlLeft ''", "shortcut 0"}},
      {"Ctrl released before C", ctrl_first(Key::ControlRight, Key::KeyC), true,
       {"press ControlRight ''", "release ControlRight ''", "shortcut 1"}},
      {"Ctrl released before Y", ctrl_first(Key::ControlLeft, Key::KeyY), true,
       {"press ControlLeft ''", "release ControlLeft ''", "shortcut 2"}},
      {"Ctrl released before Z, while disabled", ctrl_first(Key::ControlLeft, Key::KeyZ), false, {"shortcut 3"}},
      {"V released first, then Ctrl",
       {press(Key::ControlLeft), press(Key::KeyV), release(Key::KeyV), release(Key::ControlLeft)},
       true,
       {"press ControlLeft ''", "shortcut 0", "release ControlLeft ''"}},
      {"V pressed before Ctrl is a letter, released with Ctrl down",
       {press(Key::KeyV, "v"), press(Key::ControlLeft), release(Key::KeyV), release(Key::ControlLeft)},
       true,
       {"press KeyV 'v'", "press ControlLeft ''", "release KeyV ''", "release ControlLeft ''"}},
      {"the next V after a Ctrl+V is a letter again",
       {press(Key::ControlLeft), press(Key::KeyV), release(Key::ControlLeft), release(Key::KeyV),
        press(Key::KeyV, "v"), release(Key::KeyV)},
       true,
       {"press ControlLeft ''", "release ControlLeft ''", "shortcut 0", "press KeyV 'v'", "release KeyV ''"}},
      {"two letters under one Ctrl, both released after it",
       {press(Key::ControlLeft), press(Key::KeyC), press(Key::KeyV), release(Key::ControlLeft), release(Key::KeyV),
        release(Key::KeyC)},
       true,
       {"press ControlLeft ''", "release ControlLeft ''", "shortcut 0", "shortcut 1"}},
      {"Insert keys still give theirs on the press",
       {press(Key::ShiftLeft), press(Key::Insert), release(Key::ShiftLeft), release(Key::Insert)},
       true,
       {"press ShiftLeft ''", "shortcut 0", "release ShiftLeft ''", "release Insert ''"}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(run_case(c));
  }
}

// The press is remembered while capture is paused for a burst, as the application still
// pastes; the program's own letters are never the user's shortcut.
TEST_F(DispatchTest, ACtrlLetterPressedDuringABurstIsRemembered) {
  InputEvent unknown_v = press(Key::KeyV);
  unknown_v.origin = platform::InputOrigin::Unknown;
  state.capturing = false;
  run({press(Key::ControlLeft), unknown_v, release(Key::ControlLeft)});
  state.capturing = true;
  run({release(Key::KeyV)});
  EXPECT_EQ(calls.lines, (Lines{"shortcut 0"}));

  calls.lines.clear();
  InputEvent own_c = press(Key::KeyC);
  own_c.origin = platform::InputOrigin::Own;
  run({press(Key::ControlLeft), own_c, release(Key::ControlLeft), release(Key::KeyC)});
  EXPECT_EQ(calls.lines, (Lines{"press ControlLeft ''", "release ControlLeft ''", "release KeyC ''"}));
}

TEST_F(DispatchTest, ModifiersAreTrackedEvenWhileCaptureIsPaused) {
  state.capturing = false;
  run({press(Key::ShiftRight), press(Key::KeyH, "H"), press(Key::ControlLeft)});
  EXPECT_TRUE(state.shift_down);
  EXPECT_TRUE(state.ctrl_down);
  run({release(Key::ShiftRight), release(Key::ControlLeft)});
  EXPECT_FALSE(state.shift_down);
  EXPECT_FALSE(state.ctrl_down);
  for (int i = 0; i < 3; ++i) run({press(Key::CapsLock), release(Key::CapsLock)});
  EXPECT_TRUE(state.caps_lock);  // three toggles from off
  // Paused: no listener at all, not even a shortcut, and no mouse state.
  run({press(Key::F3), release(Key::F3), move_to(5, 6), button_up(MouseButton::Left)});
  EXPECT_TRUE(calls.lines.empty());
  EXPECT_EQ(state.last_x, 0);
  EXPECT_FALSE(state.last_button.has_value());
}

// Each press carries the modifiers it was typed with; the program's own Shift moves them
// too, as it changes what the keys type.
TEST_F(DispatchTest, EachPressCarriesTheModifiersItWasTypedWith) {
  std::vector<std::optional<ModifierState>> seen;
  state.key_press_listeners.push_back([&](KeyEvent e) { seen.push_back(e.modifiers); });
  InputEvent own_shift = press(Key::ShiftRight);
  own_shift.origin = platform::InputOrigin::Own;
  run({press(Key::KeyA, "a"), press(Key::ShiftLeft), press(Key::KeyB, "B"), release(Key::ShiftLeft),
       press(Key::CapsLock), release(Key::CapsLock), press(Key::KeyC, "C"), own_shift, press(Key::KeyD, "d")});
  const std::vector<std::optional<ModifierState>> expected = {
      ModifierState{false, false}, ModifierState{true, false}, ModifierState{true, false},
      ModifierState{false, false}, ModifierState{false, true},  ModifierState{true, true}};
  EXPECT_EQ(seen, expected);
}

TEST_F(DispatchTest, ABusyDispatchOnlyTracksModifiers) {
  state.busy = true;
  EXPECT_TRUE(run({press(Key::ShiftLeft), press(Key::KeyA, "A"), release(Key::F3)}).empty());
  EXPECT_TRUE(state.shift_down);
}

TEST_F(DispatchTest, MouseClicksDragsAndMoves) {
  const KeyCase cases[] = {
      {"click without a move at the last position",
       {move_to(10, 20), button_down(MouseButton::Left), button_up(MouseButton::Left)},
       true,
       {"move 10,20", "click 0/0 at 10,20"}},
      {"no click after a move; no drag before any release",
       {button_down(MouseButton::Left), move_to(3, 4), button_up(MouseButton::Left)},
       true,
       {}},
      {"a drag carries the button of the earlier release",
       {button_down(MouseButton::Right), button_up(MouseButton::Right), button_down(MouseButton::Left), move_to(7, 8),
        button_up(MouseButton::Left), move_to(9, 9)},
       true,
       {"click 1/0 at 0,0", "drag 1/0 at 7,8", "move 9,9"}},
      {"a held middle button is no drag",
       {button_down(MouseButton::Middle), button_up(MouseButton::Middle), button_down(MouseButton::Middle),
        move_to(1, 2)},
       true,
       {"click 2/0 at 0,0", "move 1,2"}},
      {"an extra button passes its number",
       {button_down(MouseButton::Unknown, 2), button_up(MouseButton::Unknown, 2)},
       true,
       {"click 3/2 at 0,0"}},
      {"the wheel calls nothing", {{.kind = InputEventKind::Wheel}}, true, {}},
      {"disabled: no calls", {move_to(4, 4), button_down(MouseButton::Left), button_up(MouseButton::Left)}, false, {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

TEST_F(DispatchTest, OriginDecidesWhoHearsAKeyWhileTheProgramSends) {
  auto from = [](InputEvent event, platform::InputOrigin origin, std::uint64_t sequence = 0) {
    event.origin = origin;
    event.sequence = sequence;
    return event;
  };
  using platform::InputOrigin;
  for (bool capturing : {true, false}) {
    SCOPED_TRACE(capturing ? "capturing" : "paused");
    calls.lines.clear();
    state.capturing = capturing;
    state.shift_down = false;
    // The program's own keys reach nobody in any state, but its Shift is tracked.
    run({from(press(Key::ShiftRight), InputOrigin::Own), from(press(Key::KeyH, "H"), InputOrigin::Own),
         from(release(Key::KeyH), InputOrigin::Own)});
    EXPECT_TRUE(state.shift_down);
    run({from(release(Key::ShiftRight), InputOrigin::Own), from(release(Key::F3), InputOrigin::Own)});
    EXPECT_FALSE(state.shift_down);
    EXPECT_TRUE(calls.lines.empty());
    // The user's keys reach the listeners also while capture is paused, with their place.
    run({from(press(Key::KeyA, "a"), InputOrigin::User, 41), from(release(Key::F3), InputOrigin::User, 42)});
    EXPECT_EQ(calls.lines, (Lines{"press KeyA 'a'", "shortcut 4"}));
  }
  std::uint64_t sequence = 0;
  state.capturing = true;
  state.key_press_listeners.push_back([&](KeyEvent e) { sequence = e.sequence; });
  run({from(press(Key::KeyB, "b"), InputOrigin::User, 77)});
  EXPECT_EQ(sequence, 77u);
}

TEST_F(DispatchTest, StateFollowsTheMouseWhileDisabled) {
  state.enabled = false;
  run({move_to(40, 50), button_down(MouseButton::Right), button_up(MouseButton::Right)});
  EXPECT_EQ(state.last_x, 40);
  EXPECT_EQ(state.last_y, 50);
  EXPECT_EQ(state.last_button, MouseButton::Right);
  EXPECT_FALSE(state.right_down);
  state.enabled = true;
  run({button_down(MouseButton::Left), move_to(41, 51)});
  EXPECT_EQ(calls.lines, (Lines{"drag 1/0 at 41,51"}));
}

TEST_F(DispatchTest, AThrowingListenerIsContained) {
  HookState fresh;
  fresh.capturing = fresh.enabled = true;
  std::vector<std::string> seen;
  fresh.key_press_listeners.push_back([](KeyEvent) { throw std::runtime_error("listener fault"); });
  fresh.key_press_listeners.push_back([&](KeyEvent e) {
    e.text += "!";  // each listener has its own copy
    seen.push_back(e.text);
  });
  fresh.key_press_listeners.push_back([&](KeyEvent e) { seen.push_back(e.text); });
  fresh.shortcut_listeners.push_back([](ShortcutCode) { throw 42; });
  EXPECT_NO_THROW(dispatch_hook_event(fresh, press(Key::KeyQ, "q")));
  EXPECT_NO_THROW(dispatch_hook_event(fresh, release(Key::F3)));
  EXPECT_EQ(seen, (std::vector<std::string>{"q!", "q"}));
  EXPECT_FALSE(fresh.busy);
}

class HookThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fakes = platform::fake::install_fake_input();
    fake = &fakes.hook;
  }
  platform::fake::FakeInputHook* fake = nullptr;
};

TEST_F(HookThreadTest, TheStateIsSeededFromTheKeyboard) {
  const platform::KeyStates cases[] = {{true, false, false}, {false, true, false}, {false, false, true}};
  for (const platform::KeyStates& keys : cases) {
    fake->set_key_states(keys);
    auto shared = create_hook_state();
    EXPECT_EQ(shared->state.caps_lock, keys.caps_lock);
    EXPECT_EQ(shared->state.shift_down, keys.shift_down);
    EXPECT_EQ(shared->state.ctrl_down, keys.ctrl_down);
    EXPECT_FALSE(shared->state.capturing);
    EXPECT_FALSE(shared->state.enabled);
  }
}

TEST_F(HookThreadTest, StartHookListensOnceAndDispatchesOnTheHookThread) {
  Hook hook(create_hook_state());
  std::vector<std::string> texts;
  std::thread::id listener_thread;
  hook.add_key_press_listener([&](KeyEvent e) {
    texts.push_back(e.text);
    listener_thread = std::this_thread::get_id();
  });
  EXPECT_FALSE(fake->press(Key::KeyA, "a"));  // nothing listens before start_hook

  hook.start_hook();
  ASSERT_TRUE(fake->wait_listening());
  EXPECT_TRUE(hook.thread_started());
  EXPECT_TRUE(hook.capturing());
  ASSERT_TRUE(fake->press(Key::KeyB, "b"));
  EXPECT_TRUE(listener_thread != std::this_thread::get_id());

  hook.disable_hook();
  hook.pause_capture();
  hook.start_hook();  // sets both once more, starts no second thread
  EXPECT_TRUE(hook.capturing());
  ASSERT_TRUE(fake->press(Key::KeyC, "c"));
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(fake->listen_calls(), 1);

  hook.pause_capture();
  ASSERT_TRUE(fake->press(Key::ShiftRight));
  ASSERT_TRUE(fake->press(Key::KeyD, "D"));
  EXPECT_TRUE(hook.shift_down());
  hook.resume_capture();
  hook.disable_hook();
  ASSERT_TRUE(fake->press(Key::KeyE, "e"));
  hook.enable_hook();
  ASSERT_TRUE(fake->press(Key::KeyF, "f"));
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "c", "f"}));
}

TEST_F(HookThreadTest, HooksThatCannotBeInstalledEndTheThreadSilently) {
  fake->fail_listen("no hooks");
  Hook hook(create_hook_state());
  hook.start_hook();
  ASSERT_TRUE(testing::wait_until([&] { return fake->listen_calls() == 1; }));
  EXPECT_TRUE(hook.thread_started());
  hook.start_hook();
  EXPECT_FALSE(fake->wait_listening(std::chrono::milliseconds(50)));
  EXPECT_EQ(fake->listen_calls(), 1);
}

}  // namespace
}  // namespace brevalink
