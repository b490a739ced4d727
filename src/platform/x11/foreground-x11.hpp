// The foreground query on X11 with an EWMH window manager, and the executable lookups
// through /proc.
#pragma once

#include <memory>

#include "platform/foreground.hpp"

namespace brevalink::platform {

std::unique_ptr<Foreground> make_x11_foreground();

// The /proc lookups on their own, for tests.
std::optional<std::string> proc_image_path(std::uint32_t pid);
std::optional<std::vector<ProcessEntry>> proc_snapshot();

}  // namespace brevalink::platform
