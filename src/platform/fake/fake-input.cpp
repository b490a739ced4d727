/*
 * Fakes both sides of desktop input, with one shared state per hook. post() stamps each event
 * through the ledger, updates the modelled target text and queues the event. listen() drains the
 * queue on its own thread, runs the callback without the lock and counts handled events, which
 * wait_idle() compares with the posted count. FakeInputSynthesis records each attempted key event
 * and fails the ones a test chose. When linked to a hook it echoes the successes back: plain sends
 * wait in echoes_ until deliver_echoes(), while send_burst() posts its echoes at once between
 * ledger markers and returns the ledger's verdict.
 */
#include "platform/fake/fake-input.hpp"

#include <tuple>
#include <utility>

#include "platform/own-event-ledger.hpp"

namespace brevalink::platform::fake {

// Kept alive by every running listen(), so a backend destroyed at exit never pulls the
// queue from under the thread that waits on it.
struct FakeInputHook::Shared {
  mutable std::mutex mutex;
  // Notified whenever the queue, the listener count, the handled count or closed changes;
  // listen(), wait_listening() and wait_idle() all wait on it.
  std::condition_variable changed;
  KeyStates key_states;
  std::optional<std::string> listen_error;
  std::deque<InputEvent> queue;
  // Works with handled: wait_idle() takes a snapshot of posted and waits until handled catches up
  // with it.
  std::uint64_t posted = 0;
  std::uint64_t handled = 0;
  // How many listen() calls are draining the queue right now; the ledger records only while this
  // is above zero.
  int listening = 0;
  int listen_calls = 0;
  // Set by stop_listening() and never cleared again, so every later listen() returns at once and
  // post() refuses events.
  bool closed = false;
  // The sequence number the ledger gave the last posted event, read by last_sequence().
  std::uint64_t sequence = 0;
  // Numbers the posted events and tells the program's own from the user's, as the X11
  // capture does.
  OwnEventLedger ledger;
  std::string target_text;
  // Whether the program's own right Shift is down, which picks the shifted character for its later
  // presses.
  bool program_shift = false;
};

namespace {

// The character the program's key types on a US keyboard; 0 for none.
char us_character(Key key, bool shift) {
  // Letter codes stand for themselves when shifted and for the lower-case character (code + 0x20)
  // otherwise: code 0x41 gives 'a', or 'A' with Shift.
  const auto code = key_code(key);
  if (code >= 0x41 && code <= 0x5A) return static_cast<char>(shift ? code : code + 0x20);
  // Shifted digits index the symbol row: code 0x32 with Shift is index 2, which gives '@'.
  if (code >= 0x30 && code <= 0x39) return shift ? ")!@#$%^&*("[code - 0x30] : static_cast<char>(code);
  switch (key) {
    case Key::Space: return ' ';
    case Key::OemComma: return shift ? '<' : ',';
    case Key::OemPeriod: return shift ? '>' : '.';
    case Key::OemMinus: return shift ? '_' : '-';
    case Key::OemPlus: return shift ? '+' : '=';
    case Key::Oem1: return shift ? ':' : ';';
    case Key::Oem2: return shift ? '?' : '/';
    case Key::Oem7: return shift ? '"' : '\'';
    // Any other key types nothing, so post() adds no character for it.
    default: return 0;
  }
}

// Drops UTF-8 continuation bytes and then the lead byte, so a multi-byte character goes as a
// whole: "aé" (bytes 61 C3 A9) loses A9 and C3 and becomes "a". Empty text stays empty.
void erase_last_character(std::string& text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty()) text.pop_back();
}

}  // namespace

FakeInputHook::FakeInputHook() : shared_(std::make_shared<Shared>()) {}

FakeInputHook::~FakeInputHook() { stop_listening(); }

std::expected<void, std::string> FakeInputHook::listen(Callback callback) {
  std::shared_ptr<Shared> shared = shared_;
  std::unique_lock lock(shared->mutex);
  // Counted before the error check, so a failing listen() still shows in listen_calls().
  ++shared->listen_calls;
  if (shared->listen_error) return std::unexpected(*shared->listen_error);
  // Only the first of several concurrent listeners starts the ledger's recording, and only the
  // last one to leave ends it.
  if (shared->listening++ == 0) shared->ledger.recording_started();
  // Wakes wait_listening().
  shared->changed.notify_all();
  while (true) {
    shared->changed.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
    // Stopping wins over a non-empty queue: events still queued are never handled, and wait_idle()
    // returns on closed instead.
    if (shared->closed) break;
    InputEvent event = std::move(shared->queue.front());
    shared->queue.pop_front();
    // The callback runs unlocked, so it can post to or query this hook without deadlocking on the
    // mutex.
    lock.unlock();
    callback(event);
    lock.lock();
    // Counted only after the callback has returned, so a finished wait_idle() means the callbacks
    // are done.
    ++shared->handled;
    shared->changed.notify_all();
  }
  if (--shared->listening == 0) shared->ledger.recording_ended();
  return {};
}

KeyStates FakeInputHook::key_states() {
  std::lock_guard lock(shared_->mutex);
  return shared_->key_states;
}

void FakeInputHook::set_key_states(KeyStates states) {
  std::lock_guard lock(shared_->mutex);
  shared_->key_states = states;
}

void FakeInputHook::fail_listen(std::string error) {
  std::lock_guard lock(shared_->mutex);
  shared_->listen_error = std::move(error);
}

void FakeInputHook::stop_listening() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->changed.notify_all();
}

// True as soon as any listen() is running; false once the timeout passes.
bool FakeInputHook::wait_listening(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->listening > 0; });
}

int FakeInputHook::listen_calls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->listen_calls;
}

bool FakeInputHook::post(InputEvent event) {
  std::lock_guard lock(shared_->mutex);
  // Without a running listener, or after a stop, the event is dropped and reaches neither the
  // ledger nor the text.
  if (shared_->listening == 0 || shared_->closed) return false;
  Shared& s = *shared_;
  const bool key_event = event.kind == InputEventKind::KeyPress || event.kind == InputEventKind::KeyRelease;
  InputOrigin seen = InputOrigin::User;
  // The ledger gives every event its sequence number and its own view of the event's origin.
  std::tie(event.sequence, seen) = s.ledger.classify(key_event, event.kind == InputEventKind::KeyPress,
                                                     static_cast<std::uint8_t>(key_code(event.key)));
  s.sequence = event.sequence;
  // The ledger can only mark an event as the program's own; an event posted as Own stays Own.
  if (seen == InputOrigin::Own) event.origin = InputOrigin::Own;
  const bool own = event.origin == InputOrigin::Own;
  // Only the user's presses, of keys or of buttons, are reported to the ledger.
  if (!own && (event.kind == InputEventKind::KeyPress || event.kind == InputEventKind::ButtonPress))
    s.ledger.user_pressed(event);
  // Models the target's text. Releases change nothing, and the program's right Shift only sets
  // program_shift. Backspace from either side erases one character; the program's other presses
  // add their US character and the user's presses add their text. Example: with the program's
  // Shift down, a program press of code 0x31 adds '!'.
  if (event.kind == InputEventKind::KeyPress || event.kind == InputEventKind::KeyRelease) {
    const bool press = event.kind == InputEventKind::KeyPress;
    if (own && event.key == Key::ShiftRight) {
      s.program_shift = press;
    } else if (press && event.key == Key::Backspace) {
      erase_last_character(s.target_text);
    } else if (press && own) {
      if (char c = us_character(event.key, s.program_shift)) s.target_text += c;
    } else if (press) {
      s.target_text += event.text;
    }
  }
  shared_->queue.push_back(std::move(event));
  ++shared_->posted;
  shared_->changed.notify_all();
  return true;
}

bool FakeInputHook::feed(InputEvent event) {
  // False when the event was not queued or when the wait timed out.
  if (!post(std::move(event))) return false;
  return wait_idle();
}

bool FakeInputHook::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  // Only the events posted up to now are awaited; events posted later by the callback or by
  // another thread may still be pending.
  const std::uint64_t target = shared_->posted;
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->handled >= target || shared_->closed; });
}

bool FakeInputHook::press(Key key, std::string text) {
  return feed({.kind = InputEventKind::KeyPress, .key = key, .text = std::move(text)});
}
bool FakeInputHook::release(Key key) { return feed({.kind = InputEventKind::KeyRelease, .key = key}); }
// The release is sent only after the press succeeded.
bool FakeInputHook::tap(Key key, std::string text) { return press(key, std::move(text)) && release(key); }
bool FakeInputHook::button_press(MouseButton button, std::uint8_t code) {
  return feed({.kind = InputEventKind::ButtonPress, .button = button, .button_code = code});
}
bool FakeInputHook::button_release(MouseButton button, std::uint8_t code) {
  return feed({.kind = InputEventKind::ButtonRelease, .button = button, .button_code = code});
}
bool FakeInputHook::move(double x, double y) { return feed({.kind = InputEventKind::Move, .x = x, .y = y}); }
bool FakeInputHook::wheel() { return feed({.kind = InputEventKind::Wheel}); }

bool FakeInputHook::type_user_key(Key key, std::string text) {
  // Does not wait for the listener, and posts the release only if the press was queued.
  return post({.kind = InputEventKind::KeyPress, .key = key, .text = std::move(text), .origin = InputOrigin::User}) &&
         post({.kind = InputEventKind::KeyRelease, .key = key, .origin = InputOrigin::User});
}

std::string FakeInputHook::target_text() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->target_text;
}

void FakeInputHook::set_target_text(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->target_text = std::move(text);
}

std::uint64_t FakeInputHook::last_sequence() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sequence;
}

OwnEventLedger& FakeInputHook::ledger() { return shared_->ledger; }

bool FakeInputSynthesis::attempt(const SentKeyEvent& event, std::vector<SentKeyEvent>* burst_echoes) {
  // The observer is copied out and called without the lock, so it can call back into this object;
  // it also sees the attempts that then fail.
  std::function<void(const SentKeyEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(event);
  std::lock_guard lock(mutex_);
  // Every attempt takes a number, failed ones included, and this number is what fail_attempt()
  // counts against.
  const std::size_t attempt = attempts_++;
  // A failed event is neither recorded in sent_ nor echoed.
  if (fail_attempt_ == attempt || failing_keys_.contains(event.key)) return false;
  sent_.push_back(event);
  // With a linked hook the echo goes to the burst's own list when one is given; otherwise it waits
  // in echoes_ for deliver_echoes().
  if (echo_) (burst_echoes ? *burst_echoes : echoes_).push_back(event);
  return true;
}

void FakeInputSynthesis::set_focus(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  focus_ = window;
}

// Runs the burst as the X11 backend does, with the hook as the capture: markers around the
// echoed events go through the same ledger, which gives the outcome.
BurstOutcome FakeInputSynthesis::send_burst(const Burst& burst) {
  BurstOutcome outcome;
  std::vector<SentKeyEvent> echoes;
  std::vector<ExpectedEvent> expected;
  std::optional<Key> held;
  {
    std::lock_guard lock(mutex_);
    // The focus is compared only when both the burst and the fake know a window. A mismatch sends
    // nothing and leaves the held key in place.
    if (burst.focus != 0 && focus_ != 0 && burst.focus != focus_) {
      outcome.focus_moved = true;
      return outcome;
    }
    // The held key applies to this burst only, and it is put back if the burst is held back below.
    held = std::exchange(held_, std::nullopt);
  }
  FakeInputHook* echo = nullptr;
  std::function<void()> before, after, during;
  std::size_t during_at = 0;
  {
    std::lock_guard lock(mutex_);
    // Counted for each burst that passes the focus check, with or without a hook.
    ++wait_calls_;
    // Copied under the lock so the test's callbacks can run without it.
    echo = echo_;
    before = before_burst_;
    after = after_burst_;
    during = during_burst_;
    during_at = during_at_;
  }
  // The keys that the system processes before the burst starts.
  if (echo && before) before();
  // For a burst that must follow a known sequence, the ledger's marker and its presses after that
  // sequence decide, once the hook is idle. An unknown list, or any press at all, holds the burst
  // back unsent, and captured tells whether the list was known. With no marker the burst is sent
  // as usual.
  if (echo && burst.only_if_current && burst.after_sequence != 0) {
    echo->wait_idle();
    if (const std::optional<std::uint64_t> marker = echo->ledger().next_marker()) {
      echo->ledger().marker_seen(static_cast<std::uint32_t>(*marker));
      std::optional<std::vector<InputEvent>> late = echo->ledger().presses_after(burst.after_sequence);
      if (!late || !late->empty()) {
        std::lock_guard lock(mutex_);
        held_ = held;
        outcome.held_back = true;
        outcome.captured = late.has_value();
        outcome.typed_ahead = std::move(late).value_or(std::vector<InputEvent>{});
        return outcome;
      }
    }
  }
  // This keyboard has no layout: each key goes as on a US keyboard, with its Shift, which
  // counts as part of the event before.
  UsShift us_shift;
  // Sends a Shift change; a Shift that fails is not counted as a failure. Its expected entry
  // carries the index of the event before it: a Shift before event 3 gets index 2, and a Shift
  // before event 0 gets 0.
  auto send_shift = [&](std::optional<KeyAction> action, std::size_t index) {
    if (!action) return;
    std::vector<SentKeyEvent> echo_of;
    if (!attempt({Key::ShiftRight, *action}, &echo_of)) return;
    if (echo) expected.push_back({key_code(Key::ShiftRight), *action == KeyAction::Press, false, index > 0 ? index - 1 : 0});
    echoes.insert(echoes.end(), echo_of.begin(), echo_of.end());
  };
  for (std::size_t i = 0; i < burst.events.size(); ++i) {
    const SyntheticEvent& event = burst.events[i];
    send_shift(us_shift.before(event), i);
    std::vector<SentKeyEvent> echo_of;
    if (attempt({event.key, event.kind}, &echo_of)) {
      const bool press = event.kind == KeyAction::Press;
      if (echo) expected.push_back({key_code(event.key), press, false, i});
      // The press of a key that is down does not come back.
      if (held && event.key == *held && press) {
        held.reset();
        continue;
      }
      // Only the ASCII characters of presses reach burst_characters().
      if (const char32_t c = event.character; c != 0 && c < 0x80 && press) {
        std::lock_guard lock(mutex_);
        burst_characters_ += static_cast<char>(c);
      }
      echoes.insert(echoes.end(), echo_of.begin(), echo_of.end());
      continue;
    }
    // Keeps the first failing index. A failure before stop_on_failure_until skips ahead to it:
    // with 5 and a failure at 2, i becomes 4 and the loop goes on at 5.
    if (!outcome.first_failure) outcome.first_failure = i;
    if (i < burst.stop_on_failure_until) i = burst.stop_on_failure_until - 1;
  }
  // A Shift that is still down is released after the last event.
  send_shift(us_shift.at_end(), burst.events.size());
  // Without a hook nothing is echoed, and the outcome tells only about failures.
  if (!echo) return outcome;
  OwnEventLedger& ledger = echo->ledger();
  // 0: nothing sent, or nothing records.
  const std::uint64_t end_marker = expected.empty() ? 0 : ledger.begin_burst(std::move(expected)).value_or(0);
  // The marker before the end marker is seen ahead of the echoes and the end marker after them, so
  // the ledger finds the echoes between the two.
  if (end_marker != 0) ledger.marker_seen(static_cast<std::uint32_t>(end_marker - 1));
  // Runs one step past the last echo, so during() can fire after all of them when during_at equals
  // their count; a larger during_at never fires.
  for (std::size_t n = 0; n <= echoes.size(); ++n) {
    if (during && n == during_at) during();
    if (n == echoes.size()) break;
    echo->post({.kind = echoes[n].action == KeyAction::Press ? InputEventKind::KeyPress : InputEventKind::KeyRelease,
                .key = echoes[n].key,
                .origin = InputOrigin::Own});
  }
  if (end_marker != 0) ledger.marker_seen(static_cast<std::uint32_t>(end_marker));
  // Taken before after() runs, so whatever after() posts falls beyond the burst's end.
  outcome.end_sequence = echo->last_sequence();
  if (after) after();
  // False when the hook did not handle everything in time.
  outcome.captured = echo->wait_idle();
  if (end_marker == 0) return outcome;
  std::vector<InputEvent> ahead;
  // The ledger's account of the burst: which events came back inside it, which were dropped, and
  // the presses typed ahead of it.
  OwnEventLedger::Result result = ledger.wait_for_burst(end_marker, burst.after_sequence, ahead);
  outcome.inside = std::move(result.inside);
  outcome.dropped = std::move(result.dropped);
  outcome.captured = outcome.captured && result.seen;
  // typed_ahead is filled only when both the hook and the ledger caught the burst.
  if (outcome.captured) outcome.typed_ahead = std::move(ahead);
  return outcome;
}

void FakeInputSynthesis::hold_key(Key key) {
  std::lock_guard lock(mutex_);
  held_ = key;
}

std::optional<std::vector<InputEvent>> FakeInputSynthesis::presses_after(std::uint64_t sequence) {
  FakeInputHook* echo = nullptr;
  {
    std::lock_guard lock(mutex_);
    echo = echo_;
  }
  // Without a hook the answer is a known, empty list rather than none.
  if (!echo) return std::vector<InputEvent>{};
  return echo->ledger().presses_after(sequence);
}

void FakeInputSynthesis::during_burst(std::size_t after_events, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  // Kept for every later burst until it is replaced.
  during_at_ = after_events;
  during_burst_ = std::move(action);
}

void FakeInputSynthesis::before_burst(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  before_burst_ = std::move(action);
}

void FakeInputSynthesis::after_burst(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  after_burst_ = std::move(action);
}

void FakeInputSynthesis::wait_until_captured() {
  {
    std::lock_guard lock(mutex_);
    ++wait_calls_;
  }
  deliver_echoes();
}

void FakeInputSynthesis::deliver_echoes() {
  FakeInputHook* echo = nullptr;
  std::vector<SentKeyEvent> echoes;
  {
    std::lock_guard lock(mutex_);
    echo = echo_;
    // Takes every pending echo at once; without a hook they are thrown away.
    echoes.swap(echoes_);
  }
  if (!echo) return;
  for (const SentKeyEvent& event : echoes) {
    // Unlike a burst's echoes, these are given no origin, so whether they count as the program's
    // own rests on the default and on the ledger.
    echo->post({.kind = event.action == KeyAction::Press ? InputEventKind::KeyPress : InputEventKind::KeyRelease,
                .key = event.key});
  }
  echo->wait_idle();
}

std::vector<SentKeyEvent> FakeInputSynthesis::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::string FakeInputSynthesis::burst_characters() const {
  std::lock_guard lock(mutex_);
  return burst_characters_;
}

void FakeInputSynthesis::clear() {
  // Forgets what was sent and any pending failure index. Failing keys, callbacks, the held key and
  // undelivered echoes all stay.
  std::lock_guard lock(mutex_);
  sent_.clear();
  burst_characters_.clear();
  attempts_ = 0;
  fail_attempt_.reset();
}

void FakeInputSynthesis::fail_attempt(std::size_t index) {
  std::lock_guard lock(mutex_);
  // Counted from the attempts made so far: after 3 attempts, index 0 fails the next one. A second
  // call replaces the first.
  fail_attempt_ = attempts_ + index;
}

void FakeInputSynthesis::fail_key(Key key) {
  std::lock_guard lock(mutex_);
  failing_keys_.insert(key);
}

void FakeInputSynthesis::on_send(std::function<void(const SentKeyEvent&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FakeInputSynthesis::echo_to(FakeInputHook* hook) {
  std::lock_guard lock(mutex_);
  echo_ = hook;
}

int FakeInputSynthesis::wait_calls() const {
  std::lock_guard lock(mutex_);
  return wait_calls_;
}

FakeInput install_fake_input() {
  // Hands back references typed as the fakes, so the test can drive the backends it just
  // installed.
  auto& hook = static_cast<FakeInputHook&>(input_hook_facility().install(std::make_unique<FakeInputHook>()));
  auto& synthesis =
      static_cast<FakeInputSynthesis&>(input_synthesis().install(std::make_unique<FakeInputSynthesis>()));
  return {hook, synthesis};
}

}  // namespace brevalink::platform::fake
