#include "assets/typing-path.hpp"

#include <mutex>
#include <vector>

#include "assets/io-processor.hpp"
#include "lib/keyCodeParser.hpp"
#include "lib/utf8-lossy.hpp"
#include "main/process-flags.hpp"

namespace brevalink {

namespace {

// Guards the buffer and the planner's capitalisation state.
std::mutex& typed_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& buffer() {
  static std::string typed;
  return typed;
}

void reset_locked() {
  std::string().swap(buffer());  // releases the storage
  capitalise_next = false;
}

bool is_sentence_end(char byte) { return byte == '!' || byte == '.' || byte == '?'; }

void erase(std::size_t clear_amount) {
  Hook& hook = hook_instance();
  bool paused = hook.capturing();
  if (paused) hook.pause_capture();
  std::vector<SyntheticEvent> events;
  events.reserve(2 * clear_amount);
  for (std::size_t i = 0; i < clear_amount; ++i) {
    events.push_back({KeyAction::Press, Key::Backspace});
    events.push_back({KeyAction::Release, Key::Backspace});
  }
  // A failed event leaves the rest unsent; the buffer already assumes they went out.
  (void)send_input_events(events);
  if (paused) hook.resume_capture();
}

}  // namespace

std::string typed_buffer() {
  std::lock_guard lock(typed_mutex());
  return buffer();
}

void reset_typed_buffer() {
  std::lock_guard lock(typed_mutex());
  reset_locked();
}

void handle_key_event(KeyEvent event) {
  switch (event.key) {
    case Key::Backspace: {
      std::lock_guard lock(typed_mutex());
      std::string& typed = buffer();
      if (typed.empty()) {
        reset_locked();
        return;
      }
      if (is_sentence_end(typed.back())) capitalise_next = false;
      typed.pop_back();
      if (typed.empty()) reset_locked();
      return;
    }
    case Key::LeftArrow:
    case Key::UpArrow:
    case Key::RightArrow:
    case Key::DownArrow:
      if (active_flag && app_allowed) reset_typed_buffer();
      return;
    case Key::Home:
    case Key::End:
    case Key::PageUp:
    case Key::PageDown:
      return;
    case Key::Tab:
      handle_typed_text(std::move(event.text));
      return;
    default:
      // Only single-byte texts are recorded: modifiers, dead keys and characters outside
      // ASCII are not.
      if (event.text.size() == 1) handle_typed_text(std::move(event.text));
      return;
  }
}

void handle_typed_text(std::string text) {
  std::optional<Replacement> replacement;
  {
    std::lock_guard lock(typed_mutex());
    engine_debug_printf("text: {}", text);
    std::string& typed = buffer();
    typed.append(text);
    replacement = process_io(typed);
    if (!replacement) return;
    engine_debug_printf("new_text: {}, clear_amount: {}", replacement->new_text,
                        replacement->clear_amount);
    typed.erase(offset_of_last_chars(typed, replacement->clear_amount));
    typed.append(replacement->new_text);
    if (typed.size() >= typed_buffer_limit) typed.erase(0, typed_buffer_cut);
  }
  // Sent outside the lock: a reset from the hook thread never waits for the typing.
  if (replacement->clear_amount > 0) erase(replacement->clear_amount);
  if (!replacement->new_text.empty()) type_text(std::move(replacement->new_text));
}

}  // namespace brevalink
