/*
 * Converts text to keystrokes under the hook's current Shift and Caps Lock state and sends them
 * through the hook.
 */
#include "support/text_burst.hpp"

#include "lib/keyCodeParser.hpp"

namespace brevalink::testing {

platform::BurstOutcome type_under_hook(Hook& hook, std::string_view text) {
  return send_input_events(hook, {.events = text_strokes(text, hook.shift_down(), hook.caps_lock()).events});
}

}  // namespace brevalink::testing
