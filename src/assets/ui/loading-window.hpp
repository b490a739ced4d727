// The small borderless loading window shown while a server request runs.
#pragma once

#include <optional>

#include "assets/ui/ui-thread.hpp"

namespace brevalink {

// UI function: builds and shows the window; answers its Widget at once, or nothing when an
// image cannot be loaded. The argument is ignored.
std::optional<UiReceiver> loading_window_ui(std::optional<UiValue> argument);

// On the worker that opened the window: hides the window of a Widget; anything else does
// nothing.
void close_loading_window(std::optional<UiValue> opened);

}  // namespace brevalink
