#include "platform/fake/fake-input.hpp"

#include <utility>

namespace brevalink::platform::fake {

// Kept alive by every running listen(), so a backend destroyed at exit never pulls the
// queue from under the thread that waits on it.
struct FakeInputHook::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  KeyStates key_states;
  std::optional<std::string> listen_error;
  std::deque<InputEvent> queue;
  std::uint64_t posted = 0;
  std::uint64_t handled = 0;
  int listening = 0;
  int listen_calls = 0;
  bool closed = false;
};

FakeInputHook::FakeInputHook() : shared_(std::make_shared<Shared>()) {}

FakeInputHook::~FakeInputHook() { stop_listening(); }

std::expected<void, std::string> FakeInputHook::listen(Callback callback) {
  std::shared_ptr<Shared> shared = shared_;
  std::unique_lock lock(shared->mutex);
  ++shared->listen_calls;
  if (shared->listen_error) return std::unexpected(*shared->listen_error);
  ++shared->listening;
  shared->changed.notify_all();
  while (true) {
    shared->changed.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
    if (shared->closed) break;
    InputEvent event = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    callback(event);
    lock.lock();
    ++shared->handled;
    shared->changed.notify_all();
  }
  --shared->listening;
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
  if (shared_->listening == 0 || shared_->closed) return false;
  shared_->queue.push_back(std::move(event));
  ++shared_->posted;
  shared_->changed.notify_all();
  return true;
}

bool FakeInputHook::feed(InputEvent event) {
  if (!post(std::move(event))) return false;
  return wait_idle();
}

bool FakeInputHook::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  const std::uint64_t target = shared_->posted;
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->handled >= target || shared_->closed; });
}

bool FakeInputHook::press(Key key, std::string text) {
  return feed({.kind = InputEventKind::KeyPress, .key = key, .text = std::move(text)});
}
bool FakeInputHook::release(Key key) { return feed({.kind = InputEventKind::KeyRelease, .key = key}); }
bool FakeInputHook::tap(Key key, std::string text) { return press(key, std::move(text)) && release(key); }
bool FakeInputHook::button_press(MouseButton button, std::uint8_t code) {
  return feed({.kind = InputEventKind::ButtonPress, .button = button, .button_code = code});
}
bool FakeInputHook::button_release(MouseButton button, std::uint8_t code) {
  return feed({.kind = InputEventKind::ButtonRelease, .button = button, .button_code = code});
}
bool FakeInputHook::move(double x, double y) { return feed({.kind = InputEventKind::Move, .x = x, .y = y}); }
bool FakeInputHook::wheel() { return feed({.kind = InputEventKind::Wheel}); }

bool FakeInputSynthesis::send_key_event(Key key, KeyAction action) {
  const SentKeyEvent event{key, action};
  std::function<void(const SentKeyEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(event);
  std::lock_guard lock(mutex_);
  const std::size_t attempt = attempts_++;
  if (fail_attempt_ == attempt || failing_keys_.contains(key)) return false;
  sent_.push_back(event);
  if (echo_) echoes_.push_back(event);
  return true;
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
    echoes.swap(echoes_);
  }
  if (!echo) return;
  for (const SentKeyEvent& event : echoes) {
    echo->post({.kind = event.action == KeyAction::Press ? InputEventKind::KeyPress : InputEventKind::KeyRelease,
                .key = event.key});
  }
  echo->wait_idle();
}

std::vector<SentKeyEvent> FakeInputSynthesis::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeInputSynthesis::clear() {
  std::lock_guard lock(mutex_);
  sent_.clear();
  attempts_ = 0;
  fail_attempt_.reset();
}

void FakeInputSynthesis::fail_attempt(std::size_t index) {
  std::lock_guard lock(mutex_);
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
  auto& hook = static_cast<FakeInputHook&>(input_hook_facility().install(std::make_unique<FakeInputHook>()));
  auto& synthesis =
      static_cast<FakeInputSynthesis&>(input_synthesis().install(std::make_unique<FakeInputSynthesis>()));
  return {hook, synthesis};
}

}  // namespace brevalink::platform::fake
