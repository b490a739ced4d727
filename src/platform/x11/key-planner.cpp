#include "platform/x11/key-planner.hpp"

namespace brevalink::platform::x11 {

namespace {

// A checkpoint before the key that would make the events since the last one too many. It
// goes before the bindings and group changes that key needs: after a new binding the
// capture reads the keymap anew, which the sender lets it do while it waits.
void add_checkpoints(std::vector<BurstRequest>& requests) {
  std::vector<BurstRequest> with;
  with.reserve(requests.size() + requests.size() / kCheckpointEvents);
  std::size_t events = 0;
  std::size_t after_key = 0;  // where the requests for the next key start
  for (const BurstRequest& request : requests) {
    if (request.kind == BurstRequest::Kind::Key) {
      const std::size_t count = request.release_first ? 2 : 1;
      if (events + count > kCheckpointEvents) {
        with.insert(with.begin() + static_cast<std::ptrdiff_t>(after_key), BurstRequest{BurstRequest::Kind::Checkpoint});
        events = 0;
      }
      events += count;
    }
    with.push_back(request);
    if (request.kind == BurstRequest::Kind::Key) after_key = with.size();
  }
  requests = std::move(with);
}

}  // namespace

bool has_characters(const Burst& burst) {
  return std::ranges::any_of(burst.events, [](const SyntheticEvent& event) { return event.character != 0; });
}

KeyPlan plan_keys(const Burst& burst, std::size_t from, LevelTyping& typing, const KeysDown& down,
                  const std::function<std::uint8_t(Key)>& keycode_of) {
  KeyPlan plan;
  auto& [requests, expected] = plan.planned;
  requests.reserve(burst.events.size());
  // The server drops the press of a key that is already down, so a replacement that
  // types the key the user still holds (the shorthand's last one) would lose that
  // character. A release first frees it, only for the keys down as the burst starts, as
  // each event costs the server time; the capture may not have seen the latest of them
  // yet. A press dropped all the same shows in what the capture sees, and is reported.
  auto add_key = [&](std::uint8_t keycode, bool press, std::size_t index) {
    const bool release_first = press && down[keycode];
    if (release_first) expected.push_back({keycode, false, true, index});
    expected.push_back({keycode, press, false, index});
    requests.push_back({BurstRequest::Kind::Key, keycode, press, release_first});
  };
  // Without the layout, each key is typed as on a US keyboard, with its Shift. The Shift
  // counts as part of the event before, which types nothing.
  UsShift us_shift;
  auto add_us_shift = [&](std::optional<KeyAction> action, std::size_t index) {
    if (!action) return;
    if (const std::uint8_t shift = keycode_of(Key::ShiftRight))
      add_key(shift, *action == KeyAction::Press, index > from ? index - 1 : index);
  };
  std::size_t end = burst.events.size();
  for (std::size_t i = from; i < end; ++i) {
    const SyntheticEvent& event = burst.events[i];
    if (typing.active() && !event.character) typing.restore(i, plan.planned);
    if (!typing.active()) add_us_shift(us_shift.before(event), i);
    const std::uint8_t keycode =
        typing.active() && event.character ? typing.prepare(event, i, plan.planned) : keycode_of(event.key);
    if (keycode == 0 && typing.spares_taken()) {
      plan.next_part = end = i;
      break;
    }
    if (keycode == 0) {
      if (!plan.first_failure) plan.first_failure = i;
      // The first part ends at its first failure.
      if (i < burst.stop_on_failure_until) i = burst.stop_on_failure_until - 1;
      continue;
    }
    add_key(keycode, event.kind == KeyAction::Press, i);
    ++plan.sent;
  }
  if (end > from) {
    typing.restore(end - 1, plan.planned);
    if (!typing.active()) add_us_shift(us_shift.at_end(), end);
  }
  add_checkpoints(requests);
  return plan;
}

}  // namespace brevalink::platform::x11
