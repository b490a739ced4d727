// Synthetic key events, as if typed on the keyboard, for the foreground application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/input-hook.hpp"
#include "platform/keys.hpp"
#include "platform/provider.hpp"

namespace brevalink::platform {

// One key action to send: a press or a release of a key.
struct SyntheticEvent {
  KeyAction kind = KeyAction::Press;
  Key key = Key{0};
  // The character the key types on a US keyboard (0: none), and whether it takes Shift
  // there. A sender that knows the keyboard's layout types the character itself, at the
  // level and with the modifiers the layout gives it; one that does not sends the key, with
  // the right Shift that UsShift holds around it.
  char32_t character = 0;
  bool shift = false;
  bool operator==(const SyntheticEvent&) const = default;
};

// The right Shift that a sender which does not know the keyboard's layout holds around the
// run of keys that take it: pressed before the first of them, released before the next key
// pressed without it, and at the end.
class UsShift {
 public:
  // The Shift event to send before this one, if any.
  std::optional<KeyAction> before(const SyntheticEvent& event) {
    if (event.kind != KeyAction::Press || event.shift == held_) return std::nullopt;
    held_ = event.shift;
    return held_ ? KeyAction::Press : KeyAction::Release;
  }
  // The Shift event to send after the last, if any.
  std::optional<KeyAction> at_end() {
    if (!held_) return std::nullopt;
    held_ = false;
    return KeyAction::Release;
  }

 private:
  bool held_ = false;
};

// Key events that reach the application back to back, with no event of the user's
// between them where the system allows it.
struct Burst {
  std::vector<SyntheticEvent> events;
  // The events before this index stop at their first failure (the rest of them are left
  // out); a later event that fails is skipped alone.
  std::size_t stop_on_failure_until = 0;
  // Which of the user's presses to report as typed ahead: those the system processed
  // after the event with this sequence and before the burst (0: none).
  std::uint64_t after_sequence = 0;
  // The window the keys must go to (0: any): when another has the keyboard focus as the
  // burst would start, nothing is sent.
  std::uint64_t focus = 0;
  // Sent only on the text it was made for: when the system has processed a press of the
  // user's after `after_sequence` as the burst would start, nothing is sent and the outcome
  // gives the presses since then as typed ahead.
  bool only_if_current = false;
};

struct BurstOutcome {
  // Another window than the burst's has the focus: no event was sent.
  bool focus_moved = false;
  // A burst sent only if current was not: no event was sent.
  bool held_back = false;
  std::optional<std::size_t> first_failure;  // index of the first event that failed
  // The capture has seen the burst come back; only then are the fields below known.
  bool captured = false;
  // The user's key and button presses that the system processed inside the burst (it
  // gives other clients a turn when a client's time slice runs out), each with the number
  // of the burst's events processed before it.
  struct Inside {
    std::size_t before = 0;
    InputEvent press;
  };
  std::vector<Inside> inside;
  // The burst's presses that the system dropped, by index: the user held their key down.
  std::vector<std::size_t> dropped;
  // The user's key and button presses processed after `after_sequence` and before the
  // burst, in order: they reached the application ahead of it.
  std::vector<InputEvent> typed_ahead;
  // The sequence of the last event processed before the burst's end.
  std::uint64_t end_sequence = 0;
};

class InputSynthesis {
 public:
  virtual ~InputSynthesis() = default;

  // Sends the events as one burst and returns once the capture has seen it (bounded: gives
  // up after a while, and at once when nothing listens). Its events come back to the
  // capture marked as the program's own. An event fails when this keyboard has no key for
  // it or the system did not take it.
  virtual BurstOutcome send_burst(const Burst& burst) = 0;

  // Returns once the capture side has seen every event sent so far (bounded, as
  // send_burst): a point that tests and benchmarks wait for before they watch the capture.
  virtual void wait_until_captured() = 0;

  // The user's key and button presses that the capture has seen after `sequence`, in
  // order; none when its history no longer reaches back that far.
  virtual std::optional<std::vector<InputEvent>> presses_after(std::uint64_t sequence) = 0;
};

Provider<InputSynthesis>& input_synthesis();

}  // namespace brevalink::platform
