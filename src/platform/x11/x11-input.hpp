// The X11 input backends: RECORD for capture (x11-capture.cpp), XTest for synthesis
// (x11-synthesis.cpp). Both share one process-wide link (input-link.hpp) so that a burst
// of synthetic events counts as sent only once the capture has seen it.
#pragma once

#include <memory>

#include "platform/input-hook.hpp"
#include "platform/input-synthesis.hpp"

namespace brevalink::platform::x11 {

std::unique_ptr<InputHookFacility> make_input_hook();
std::unique_ptr<InputSynthesis> make_input_synthesis();

}  // namespace brevalink::platform::x11
