// In-memory input backends for tests. A test feeds key and mouse events to the hook side
// (delivered on the thread that listens, as the desktop would) and reads back the key
// events that the program sent. Linked to a hook, the synthesis side echoes every sent
// event into it later, as the real desktop does: at wait_until_captured() or when the
// test delivers them; a burst's echoes come back at once, marked as the program's own.
// Every posted event gets the next sequence number, so the order of posting is the order
// in which "the system" processed them; the hook also keeps the target application's
// text as those events, the user's and the program's, would leave it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/input-hook.hpp"
#include "platform/input-synthesis.hpp"

namespace brevalink::platform {
class OwnEventLedger;
}

namespace brevalink::platform::fake {

class FakeInputHook : public InputHookFacility {
 public:
  FakeInputHook();
  ~FakeInputHook() override;

  std::expected<void, std::string> listen(Callback callback) override;
  void stop_listening() override;
  KeyStates key_states() override;

  void set_key_states(KeyStates states);
  // listen() then fails at once with this text.
  void fail_listen(std::string error);

  bool wait_listening(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  int listen_calls() const;

  // Queues the event for the listening thread; false when nothing listens (the event is
  // lost, as on a desktop without hooks).
  bool post(InputEvent event);
  // Posts and waits until the callback has run for it.
  bool feed(InputEvent event);
  // Waits until every posted event has been handled.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  bool press(Key key, std::string text = {});
  bool release(Key key);
  // Press with its text, then release.
  bool tap(Key key, std::string text = {});
  bool button_press(MouseButton button, std::uint8_t code = 0);
  bool button_release(MouseButton button, std::uint8_t code = 0);
  bool move(double x, double y);
  bool wheel();

  // The user's key, posted (not waited for) as the X11 capture reports it: marked as the
  // user's, press then release.
  bool type_user_key(Key key, std::string text);

  // The text of the target application, from every posted key press in posting order:
  // the user's by their text (Backspace takes a character), the program's by the key on
  // a US keyboard with the program's right Shift.
  std::string target_text() const;
  void set_target_text(std::string text);

  std::uint64_t last_sequence() const;
  // Tells the program's own posted events from the user's, as the X11 capture does.
  OwnEventLedger& ledger();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct SentKeyEvent {
  Key key = Key{0};
  KeyAction action = KeyAction::Press;
  bool operator==(const SentKeyEvent&) const = default;
};

class FakeInputSynthesis : public InputSynthesis {
 public:
  void wait_until_captured() override;
  std::optional<std::vector<InputEvent>> presses_after(std::uint64_t sequence) override;

  std::vector<SentKeyEvent> sent() const;
  // The characters that the bursts' sent presses carry, as a sender that knows the layout
  // types them (ASCII only).
  std::string burst_characters() const;
  void clear();
  // The attempt with this index (0 = the first from now on) fails and is not recorded.
  void fail_attempt(std::size_t index);
  // Keys without a key on the keyboard: their events fail.
  void fail_key(Key key);
  // Called at each attempted event, before it is recorded.
  void on_send(std::function<void(const SentKeyEvent&)> observer);
  // Sent events come back to this hook, after the send returns.
  void echo_to(FakeInputHook* hook);
  // Hands the echoes still on their way to the hook and waits until it has handled them.
  void deliver_echoes();
  int wait_calls() const;
  // Bursts come back to the echo hook at once, as one run. This is called just before,
  // so what it posts reaches "the system" ahead of the burst; and just after.
  void before_burst(std::function<void()> action);
  void after_burst(std::function<void()> action);
  // Called inside the next bursts once this many of their events have come back: what it
  // posts lands between the burst's own events.
  void during_burst(std::size_t after_events, std::function<void()> action);
  // The user holds the key down: the next burst's first press of it is dropped, as the X
  // server drops the press of a key that is down, and reported so. Its release frees it.
  void hold_key(Key key);
  // The window with the keyboard focus as a burst starts (0: not modelled, every burst is
  // sent): a burst for another window sends nothing.
  void set_focus(std::uint64_t window);

  BurstOutcome send_burst(const Burst& burst) override;

 private:
  mutable std::mutex mutex_;
  std::vector<SentKeyEvent> sent_;
  std::string burst_characters_;
  std::size_t attempts_ = 0;
  std::optional<std::size_t> fail_attempt_;
  std::set<Key> failing_keys_;
  std::function<void(const SentKeyEvent&)> observer_;
  FakeInputHook* echo_ = nullptr;
  std::vector<SentKeyEvent> echoes_;
  int wait_calls_ = 0;
  std::function<void()> before_burst_;
  std::function<void()> after_burst_;
  std::size_t during_at_ = 0;
  std::function<void()> during_burst_;
  std::optional<Key> held_;
  std::uint64_t focus_ = 0;

  // Records an attempted event; false when it fails.
  bool attempt(const SentKeyEvent& event, std::vector<SentKeyEvent>* burst_echoes);
};

// Installs a fresh pair of fakes as the current backends and gives them.
struct FakeInput {
  FakeInputHook& hook;
  FakeInputSynthesis& synthesis;
};
FakeInput install_fake_input();

}  // namespace brevalink::platform::fake
