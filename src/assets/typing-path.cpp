#include "assets/typing-path.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "assets/io-processor.hpp"
#include "lib/keyCodeParser.hpp"
#include "lib/process-flags.hpp"
#include "lib/sentence-end.hpp"
#include "lib/utf8.hpp"
#include "platform/input-synthesis.hpp"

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

// The window the buffer's keys were typed in; 0 while not known.
std::uint64_t& typed_focus() {
  static std::uint64_t focus = 0;
  return focus;
}

void reset_locked() {
  std::string().swap(buffer());  // releases the storage
  capitalise_next = false;
  typed_focus() = 0;
}

// A key typed in another window than the buffer's starts a new record: the text of the
// last window must not be taken for the start of a shorthand in this one.
void follow_focus(std::uint64_t focus) {
  if (focus == 0) return;
  std::lock_guard lock(typed_mutex());
  if (typed_focus() != 0 && typed_focus() != focus) reset_locked();
  typed_focus() = focus;
}

// One burst: Backspaces (a failure leaves the rest of them unsent), then the keys of the
// text; and the character each press types, for the model of the screen.
struct EraseAndType {
  std::string text;  // what the keys type
  platform::Burst burst;
  std::vector<std::string> typed;
};

EraseAndType erase_and_type(std::size_t erase, TextStrokes strokes) {
  EraseAndType round;
  round.text = std::move(strokes.shown);
  auto& events = round.burst.events;
  events.reserve(2 * erase + strokes.events.size());
  for (std::size_t i = 0; i < erase; ++i) {
    events.push_back({KeyAction::Press, Key::Backspace});
    events.push_back({KeyAction::Release, Key::Backspace});
  }
  round.burst.stop_on_failure_until = events.size();
  round.typed.resize(events.size());
  events.insert(events.end(), strokes.events.begin(), strokes.events.end());
  round.typed.insert(round.typed.end(), strokes.typed.begin(), strokes.typed.end());
  return round;
}

// The burst's effect on the screen, with the user's presses that the system processed
// inside it in their places and without the presses it dropped; false when one of them
// cannot be modelled.
bool apply_burst(std::string& shown, const EraseAndType& round, const platform::BurstOutcome& outcome) {
  const auto& inside = outcome.inside;
  const auto& events = round.burst.events;
  std::size_t next = 0;
  for (std::size_t i = 0; i <= events.size(); ++i) {
    for (; next < inside.size() && inside[next].before <= i; ++next) {
      if (!apply_user_press(shown, inside[next].press)) return false;
    }
    if (i == events.size()) break;
    const SyntheticEvent& event = events[i];
    if (event.kind != KeyAction::Press || std::ranges::find(outcome.dropped, i) != outcome.dropped.end()) continue;
    if (event.key == Key::Backspace) {
      if (!erase_last_characters(shown, 1)) return false;
    } else {
      shown += round.typed[i];
    }
  }
  return true;
}

// Keys typed after the replacement's key may reach the application before the burst, or
// inside it when the X server gives another client a turn; the Backspaces then take them
// instead of the shorthand's end. The capture tells which keys came where; the screen and
// what the user meant are modelled at the end of the record, and a corrective burst erases
// what differs and types what was meant. Keys keep coming while it is sent, so this
// repeats a few times. A correction is right only on the text it was made for: one that
// keys typed meanwhile have overtaken is held back unsent and made again on them.
constexpr int kCorrectionRounds = 4;
constexpr int kHeldBackCorrections = 32;

void type_replacement(std::string before, const Replacement& replacement, std::uint64_t sequence,
                      std::uint64_t focus, std::optional<ModifierState> modifiers) {
  Hook& hook = hook_instance();
  const ModifierState typed_with = modifiers.value_or(ModifierState{hook.shift_down(), hook.caps_lock()});
  EraseAndType round = erase_and_type(replacement.clear_amount,
                                      text_strokes(replacement.new_text, typed_with.shift_down, typed_with.caps_lock));
  std::string shown = before;
  std::string meant = before;
  if (!erase_last_characters(meant, replacement.clear_amount)) return;
  meant += round.text;
  std::uint64_t after = sequence;
  int held_back = 0;
  for (int number = 0;; ++number) {
    round.burst.after_sequence = after;
    round.burst.focus = focus;
    round.burst.only_if_current = number > 0;
    const platform::BurstOutcome outcome = send_input_events(hook, round.burst);
    if (outcome.focus_moved) {
      // The user is in another window now: what the buffer holds was typed elsewhere.
      reset_typed_buffer();
      return;
    }
    if (outcome.held_back) {
      if (!outcome.captured || ++held_back == kHeldBackCorrections) return;
      for (const platform::InputEvent& press : outcome.typed_ahead) {
        if (!apply_user_press(shown, press) || !apply_user_press(meant, press)) return;
        after = press.sequence;
      }
      const Correction correction = correction_for(shown, meant);
      round = erase_and_type(correction.erase, text_strokes(correction.text, false, false));
      if (round.text != correction.text) return;
      --number;
      continue;
    }
    if (after == 0 || !outcome.captured || outcome.first_failure) return;
    for (const platform::InputEvent& press : outcome.typed_ahead) {
      if (!apply_user_press(shown, press) || !apply_user_press(meant, press)) return;
    }
    if (!apply_burst(shown, round, outcome)) return;
    for (const auto& inside : outcome.inside) {
      if (!apply_user_press(meant, inside.press)) return;
    }
    if (shown == meant || number + 1 == kCorrectionRounds) return;
    // Retyped keys must come out as they are: only with no modifier of the user's held.
    if (hook.shift_down() || hook.caps_lock()) return;
    after = outcome.end_sequence;
    // Keys typed since the burst, as far as the capture has seen them: the correction takes
    // them in, or its Backspaces would take them in place of what differs.
    const auto late = platform::input_synthesis().get().presses_after(after);
    if (!late) return;
    for (const platform::InputEvent& press : *late) {
      if (!apply_user_press(shown, press) || !apply_user_press(meant, press)) return;
      after = press.sequence;
    }
    const Correction correction = correction_for(shown, meant);
    round = erase_and_type(correction.erase, text_strokes(correction.text, false, false));
    if (round.text != correction.text) return;
  }
}

}  // namespace

bool apply_user_press(std::string& text, const platform::InputEvent& press) {
  if (press.kind != platform::InputEventKind::KeyPress) return false;
  if (press.key == Key::Backspace) return erase_last_characters(text, 1);
  if (press.text.size() != 1) return false;
  const unsigned char c = static_cast<unsigned char>(press.text[0]);
  if (c < 0x20 || c >= 0x7f) return false;
  text += press.text;
  return true;
}

Correction correction_for(std::string_view shown, std::string_view meant) {
  const std::size_t common = common_prefix_length(shown, meant);
  return {count_characters(shown.substr(common)), std::string(meant.substr(common))};
}

std::string typed_buffer() {
  std::lock_guard lock(typed_mutex());
  return buffer();
}

void reset_typed_buffer() {
  std::lock_guard lock(typed_mutex());
  reset_locked();
}

void handle_key_event(KeyEvent event) {
  follow_focus(event.focus);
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
      handle_typed_text(std::move(event.text), event.sequence, event.modifiers);
      return;
    default:
      // Only single-byte texts are recorded: modifiers, dead keys and characters outside
      // ASCII are not.
      if (event.text.size() == 1) handle_typed_text(std::move(event.text), event.sequence, event.modifiers);
      return;
  }
}

void handle_typed_text(std::string text) { handle_typed_text(std::move(text), 0); }

void handle_typed_text(std::string text, std::uint64_t sequence, std::optional<ModifierState> modifiers) {
  std::optional<Replacement> replacement;
  std::string before;
  std::uint64_t focus = 0;
  {
    std::lock_guard lock(typed_mutex());
    engine_debug_printf("text: {}", text);
    std::string& typed = buffer();
    typed.append(text);
    replacement = process_io(typed);
    if (!replacement) return;
    engine_debug_printf("new_text: {}, clear_amount: {}", replacement->new_text,
                        replacement->clear_amount);
    before = typed;
    focus = typed_focus();
    typed.erase(offset_of_last_chars(typed, replacement->clear_amount));
    typed.append(replacement->new_text);
    if (typed.size() >= typed_buffer_limit) typed.erase(0, typed_buffer_cut);
  }
  if (replacement->clear_amount == 0 && replacement->new_text.empty()) return;
  // Sent outside the lock: a reset from the hook thread never waits for the typing. The
  // Backspaces and the text go as one burst, not as Backspaces and then typing, and only
  // into the window the keys were typed in: keys the user types meanwhile would otherwise
  // land between them or be erased in place of the shorthand. Where they land all the same,
  // the burst's outcome tells, and corrections put them back in place.
  type_replacement(std::move(before), *replacement, sequence, focus, modifiers);
}

}  // namespace brevalink
