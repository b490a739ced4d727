/*
 * Turns raw input events from the platform's hook facility into calls to registered listeners: key
 * presses and releases, clicks, drags, moves and editing shortcuts. All state lives in one
 * HookState inside a SharedHookState. The hook thread handles each event under the exclusive lock,
 * Hook's setters take that same lock and its getters a shared one. dispatch_hook_event first
 * tracks which C, V, Y or Z keys went down with Ctrl and which modifiers are held, then filters by
 * origin, capture and busy, and hands the event to one dispatcher per kind. hook_instance is the
 * single process-wide Hook.
 */
#include "lib/MouseKeyboardHook.V2.hpp"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "lib/process-flags.hpp"
#include "platform/foreground.hpp"

namespace brevalink {

using platform::InputEvent;
using platform::InputEventKind;

namespace {

bool is_shift(Key key) { return key == Key::ShiftLeft || key == Key::ShiftRight; }
bool is_ctrl(Key key) { return key == Key::ControlLeft || key == Key::ControlRight; }

// The paste and copy keys of X11 terminals and toolkits besides Ctrl+V and Ctrl+C:
// Shift+Insert pastes, Ctrl+Insert copies (Ctrl+Shift+V and Ctrl+Shift+C are Ctrl+V and
// Ctrl+C with Shift, below). Shift+Ctrl+Insert pastes where it means anything.
std::optional<ShortcutCode> insert_shortcut(Key key, bool shift_down, bool ctrl_down) {
  // Plain Insert, like any other key, is no shortcut.
  if (key != Key::Insert) return std::nullopt;
  // Shift is checked before Ctrl, so Shift+Ctrl+Insert counts as a paste.
  if (shift_down) return ShortcutCode::CtrlV;
  if (ctrl_down) return ShortcutCode::CtrlC;
  return std::nullopt;
}

std::optional<ShortcutCode> ctrl_shortcut(Key key) {
  switch (key) {
    case Key::KeyY: return ShortcutCode::CtrlY;
    case Key::KeyZ: return ShortcutCode::CtrlZ;
    case Key::KeyC: return ShortcutCode::CtrlC;
    case Key::KeyV: return ShortcutCode::CtrlV;
    default: return std::nullopt;
  }
}

// F3 and Return are shortcuts at release whatever modifiers are held; C, V, Y and Z are shortcuts
// only when they went down with Ctrl.
std::optional<ShortcutCode> release_shortcut(Key key, bool pressed_with_ctrl) {
  switch (key) {
    case Key::F3: return ShortcutCode::F3;
    case Key::Return: return ShortcutCode::Enter;
    default: break;
  }
  if (!pressed_with_ctrl) return std::nullopt;
  return ctrl_shortcut(key);
}

// A listener's fault must not take the hook thread down with it.
template <class Listener, class... Args>
void call_contained(Listener& listener, Args&&... args) {
  // Each listener is called in turn, and an exception from one is logged so the rest still run.
  try {
    listener(std::forward<Args>(args)...);
  } catch (const std::exception& error) {
    debug_printf("Hook listener failed: {}", error.what());
  } catch (...) {
    debug_print("Hook listener failed");
  }
}

// Bit of a C, V, Y or Z key in ctrl_shortcut_keys.
std::uint8_t ctrl_shortcut_bit(Key key) {
  // Example: the V key sets the bit numbered by ShortcutCode::CtrlV. Keys with no Ctrl shortcut
  // give 0 and are not tracked.
  if (auto code = ctrl_shortcut(key)) return static_cast<std::uint8_t>(1u << static_cast<unsigned>(*code));
  return 0;
}

// The application took the key as a shortcut at its press, so its release is one too,
// whichever of Ctrl and the key is let go first. Gives whether this release is such a one.
bool track_ctrl_shortcut_keys(HookState& state, const InputEvent& event) {
  const std::uint8_t bit = ctrl_shortcut_bit(event.key);
  if (bit == 0) return false;
  if (event.kind == InputEventKind::KeyPress) {
    // A press without Ctrl clears the bit, so only the latest press of that key decides.
    if (state.ctrl_down) state.ctrl_shortcut_keys |= bit;
    else state.ctrl_shortcut_keys &= static_cast<std::uint8_t>(~bit);
    return false;
  }
  if (event.kind != InputEventKind::KeyRelease) return false;
  // Example: Ctrl goes down, V is pressed (bit set), Ctrl is released, then V is released.
  // ctrl_down is already false, but the bit is still set, so this release still gives Ctrl+V.
  const bool pressed_with_ctrl = (state.ctrl_shortcut_keys & bit) != 0;
  state.ctrl_shortcut_keys &= static_cast<std::uint8_t>(~bit);
  return pressed_with_ctrl;
}

// Runs for every event, own ones included, so the flags follow the keyboard even while events are
// dropped.
void track_modifiers(HookState& state, const InputEvent& event) {
  if (event.kind == InputEventKind::KeyPress) {
    if (is_shift(event.key)) state.shift_down = true;
    if (is_ctrl(event.key)) state.ctrl_down = true;
  } else if (event.kind == InputEventKind::KeyRelease) {
    if (is_shift(event.key)) state.shift_down = false;
    if (is_ctrl(event.key)) state.ctrl_down = false;
    // Caps Lock flips on its release, starting from the state read when the hook state was made.
    if (event.key == Key::CapsLock) state.caps_lock = !state.caps_lock;
  }
}

void dispatch_key_press(HookState& state, const InputEvent& event) {
  // These keys act at their release, so their press reaches no listener.
  if (event.key == Key::F3 || event.key == Key::Return) return;
  // The press of a Ctrl shortcut key is withheld; its release gives the shortcut.
  if (state.ctrl_down && ctrl_shortcut(event.key)) return;
  // Given on the press, when the application pastes: the user may let Shift go first.
  if (auto code = insert_shortcut(event.key, state.shift_down, state.ctrl_down)) {
    // Insert shortcuts go out even while the hook is disabled.
    for (auto& listener : state.shortcut_listeners) call_contained(listener, *code);
    return;
  }
  if (!state.enabled) return;
  // The focus as last seen, no query: the hook thread must not wait for the system.
  const std::uint64_t focus = platform::foreground().get().input_focus();
  for (auto& listener : state.key_press_listeners)
    call_contained(listener, KeyEvent{event.text, event.key, event.sequence, focus,
                                      ModifierState{state.shift_down, state.caps_lock}});
}

void dispatch_key_release(HookState& state, const InputEvent& event, bool pressed_with_ctrl) {
  // Shortcuts go out even while the hook is disabled, and a key that gives one is not sent to
  // release listeners.
  if (auto code = release_shortcut(event.key, pressed_with_ctrl)) {
    for (auto& listener : state.shortcut_listeners) call_contained(listener, *code);
    return;
  }
  if (!state.enabled) return;
  for (auto& listener : state.key_release_listeners) call_contained(listener, KeyEvent{"", event.key, event.sequence});
}

void dispatch_button_press(HookState& state, const InputEvent& event) {
  // A click needs a press and a release with no move between; the press clears that mark.
  state.moved_since_press = false;
  if (event.button == MouseButton::Left) state.left_down = true;
  if (event.button == MouseButton::Right) state.right_down = true;
}

void dispatch_button_release(HookState& state, const InputEvent& event) {
  // The released button is remembered for the drags that later moves report.
  state.last_button = event.button;
  state.last_button_code = event.button_code;
  if (event.button == MouseButton::Left) state.left_down = false;
  if (event.button == MouseButton::Right) state.right_down = false;
  // The button flags above stay current even while the hook is disabled.
  if (!state.enabled || state.moved_since_press) return;
  for (auto& listener : state.click_listeners)
    call_contained(listener, ButtonEvent{event.button, event.button_code, state.last_x, state.last_y});
}

void dispatch_move(HookState& state, const InputEvent& event) {
  state.moved_since_press = true;
  state.last_x = event.x;
  state.last_y = event.y;
  if (!state.enabled) return;
  // With a button held, a move is a drag reported with last_button, which only releases set;
  // before the first release there is none, so nothing is reported.
  if (state.left_down || state.right_down) {
    if (!state.last_button) return;
    for (auto& listener : state.drag_listeners)
      call_contained(listener, ButtonEvent{*state.last_button, state.last_button_code, event.x, event.y});
    return;
  }
  // Move listeners get only moves made with no button held.
  for (auto& listener : state.move_listeners) call_contained(listener, event.x, event.y);
}

}  // namespace

void dispatch_hook_event(HookState& state, const InputEvent& event) {
  // The program's own keys are not the user's shortcuts.
  const bool own = event.origin == platform::InputOrigin::Own;
  // Own events neither set nor clear shortcut bits; all others are tracked before the filters
  // below.
  const bool pressed_with_ctrl = !own && track_ctrl_shortcut_keys(state, event);
  track_modifiers(state, event);
  // An event that arrives during a dispatch (busy) updates the flags but reaches no listener.
  if (own || state.busy) return;
  // While capture is paused, only events of User origin pass.
  if (!state.capturing && event.origin != platform::InputOrigin::User) return;
  state.busy = true;
  switch (event.kind) {
    case InputEventKind::KeyPress: dispatch_key_press(state, event); break;
    case InputEventKind::KeyRelease: dispatch_key_release(state, event, pressed_with_ctrl); break;
    case InputEventKind::ButtonPress: dispatch_button_press(state, event); break;
    case InputEventKind::ButtonRelease: dispatch_button_release(state, event); break;
    case InputEventKind::Move: dispatch_move(state, event); break;
    case InputEventKind::Wheel: break;
  }
  state.busy = false;
}

void handle_input_event(SharedHookState& shared, const InputEvent& event) {
  // The exclusive lock covers the whole dispatch, listeners included, so Hook's getters and
  // setters wait until it ends.
  std::unique_lock lock(shared.lock);
  dispatch_hook_event(shared.state, event);
}

void run_hook_thread(std::shared_ptr<SharedHookState> shared) {
  {
    std::unique_lock lock(shared->lock);
    // Set by the hook thread itself, under the lock.
    shared->state.thread_started = true;
  }
  // Without hooks no input arrives; there is nobody to tell.
  (void)platform::input_hook_facility().get().listen(
      [shared](const InputEvent& event) { handle_input_event(*shared, event); });
}

void stop_hook() {
  // Acts only when made() yields a facility; otherwise nothing is stopped.
  if (auto* facility = platform::input_hook_facility().made()) facility->stop_listening();
}

std::shared_ptr<SharedHookState> create_hook_state() {
  auto shared = std::make_shared<SharedHookState>();
  // Seeds the modifier flags from the keyboard's current state, so keys held when the hook starts
  // are known before their events arrive.
  const platform::KeyStates keys = platform::input_hook_facility().get().key_states();
  shared->state.caps_lock = keys.caps_lock;
  shared->state.shift_down = keys.shift_down;
  shared->state.ctrl_down = keys.ctrl_down;
  return shared;
}

Hook::Hook(std::shared_ptr<SharedHookState> state) : state_(std::move(state)) {}

namespace {
template <class Change>
void write_locked(SharedHookState& shared, Change change) {
  std::unique_lock lock(shared.lock);
  change(shared.state);
}
template <class Read>
bool read_locked(const SharedHookState& shared, Read read) {
  // The shared lock lets reads run together, but they wait while an event is dispatched.
  std::shared_lock lock(shared.lock);
  return read(shared.state);
}
}  // namespace

void Hook::add_key_press_listener(KeyListener listener) {
  write_locked(*state_, [&](HookState& s) { s.key_press_listeners.push_back(std::move(listener)); });
}
void Hook::add_key_release_listener(KeyListener listener) {
  write_locked(*state_, [&](HookState& s) { s.key_release_listeners.push_back(std::move(listener)); });
}
void Hook::add_click_listener(ButtonListener listener) {
  write_locked(*state_, [&](HookState& s) { s.click_listeners.push_back(std::move(listener)); });
}
void Hook::add_drag_listener(ButtonListener listener) {
  write_locked(*state_, [&](HookState& s) { s.drag_listeners.push_back(std::move(listener)); });
}
void Hook::add_move_listener(MoveListener listener) {
  write_locked(*state_, [&](HookState& s) { s.move_listeners.push_back(std::move(listener)); });
}
void Hook::add_shortcut_listener(ShortcutListener listener) {
  write_locked(*state_, [&](HookState& s) { s.shortcut_listeners.push_back(std::move(listener)); });
}

void Hook::start_hook() {
  // capturing and enabled are set under two separate locks.
  write_locked(*state_, [](HookState& s) { s.capturing = true; });
  write_locked(*state_, [](HookState& s) { s.enabled = true; });
  // Once the hook thread has marked itself started, a start only turns capture and dispatch back
  // on.
  if (thread_started()) return;
  // The thread holds its own reference to the shared state.
  std::thread(run_hook_thread, state_).detach();
}

// Disabling stops the key, click, drag and move listeners; shortcut listeners still get their
// codes.
void Hook::enable_hook() { write_locked(*state_, [](HookState& s) { s.enabled = true; }); }
void Hook::disable_hook() { write_locked(*state_, [](HookState& s) { s.enabled = false; }); }
// Pausing capture lets only events of User origin through.
void Hook::pause_capture() { write_locked(*state_, [](HookState& s) { s.capturing = false; }); }
void Hook::resume_capture() { write_locked(*state_, [](HookState& s) { s.capturing = true; }); }

bool Hook::capturing() const { return read_locked(*state_, [](const HookState& s) { return s.capturing; }); }
bool Hook::shift_down() const { return read_locked(*state_, [](const HookState& s) { return s.shift_down; }); }
bool Hook::caps_lock() const { return read_locked(*state_, [](const HookState& s) { return s.caps_lock; }); }
bool Hook::thread_started() const {
  return read_locked(*state_, [](const HookState& s) { return s.thread_started; });
}

Hook& hook_instance() {
  // Made on the first call; C++ runs that initialisation once even when threads race to it.
  static Hook instance(create_hook_state());
  return instance;
}

}  // namespace brevalink
