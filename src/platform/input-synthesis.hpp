// Synthetic key events, as if typed on the keyboard, for the foreground application.
#pragma once

#include "platform/keys.hpp"
#include "platform/provider.hpp"

namespace brevalink::platform {

class InputSynthesis {
 public:
  virtual ~InputSynthesis() = default;

  // Sends one key press or release. False when it failed: no key for the code on this
  // keyboard, or the system did not take the event.
  virtual bool send_key_event(Key key, KeyAction action) = 0;

  // Returns once the capture side has seen every event sent so far (bounded: gives up
  // after a while, and at once when nothing listens). Senders call it after a burst and
  // before they resume capture, so their own events never reach the listeners as typing.
  virtual void wait_until_captured() = 0;
};

Provider<InputSynthesis>& input_synthesis();

}  // namespace brevalink::platform
