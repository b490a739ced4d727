// The input-hook facility: every key and mouse event of the desktop, observed (never
// swallowed) and handed to one callback on the thread that listens.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/keys.hpp"
#include "platform/provider.hpp"

namespace brevalink::platform {

enum class InputEventKind : std::uint8_t { KeyPress, KeyRelease, ButtonPress, ButtonRelease, Move, Wheel };

// Who made an event, as far as the backend can tell.
enum class InputOrigin : std::uint8_t {
  Unknown,  // cannot tell: it may be one of the program's own
  User,     // not the program's: the user's (or another program's)
  Own,      // one of the program's synthetic events coming back
};

struct InputEvent {
  InputEventKind kind = InputEventKind::KeyPress;
  // Key events: the key, and for a press the UTF-8 text it produced under the current
  // layout and modifiers (empty for a modifier, a dead key, a function key, any release).
  Key key = Key{0};
  std::string text;
  // Button events: the button, and for Unknown the system's number of that button.
  MouseButton button = MouseButton::Left;
  std::uint8_t button_code = 0;
  // Move events: the pointer position in screen pixels.
  double x = 0;
  double y = 0;
  InputOrigin origin = InputOrigin::Unknown;
  // Place in the order in which the system processed the events (1, 2, ...), the program's
  // own included; 0 when the backend does not count.
  std::uint64_t sequence = 0;
};

// What the keyboard holds when the hook state is made.
struct KeyStates {
  bool caps_lock = false;  // toggled on
  bool shift_down = false;
  bool ctrl_down = false;
};

class InputHookFacility {
 public:
  using Callback = std::function<void(const InputEvent&)>;

  virtual ~InputHookFacility() = default;

  // Listens on the calling thread, calling back once per event, synchronously. Gives an
  // error at once when the hooks cannot be installed; otherwise returns only when
  // listening ends.
  virtual std::expected<void, std::string> listen(Callback callback) = 0;

  // Ends every listen() that runs. The program listens for its whole life; tests stop
  // before their desktop goes away.
  virtual void stop_listening() = 0;

  virtual KeyStates key_states() = 0;
};

Provider<InputHookFacility>& input_hook_facility();

}  // namespace brevalink::platform
