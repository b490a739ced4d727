// Text typed as the program types a replacement's: the case rule under the hook's Shift
// and Caps Lock, one burst, capture paused around it.
#pragma once

#include <string_view>

#include "lib/MouseKeyboardHook.V2.hpp"
#include "platform/input-synthesis.hpp"

namespace brevalink::testing {

platform::BurstOutcome type_under_hook(Hook& hook, std::string_view text);

}  // namespace brevalink::testing
