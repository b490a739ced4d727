// The foreground query on X11 with an EWMH window manager, and the executable lookups
// through /proc.
#pragma once

#include <memory>

#include "platform/foreground.hpp"

namespace brevalink::platform {

std::unique_ptr<Foreground> make_x11_foreground();

// The /proc lookups on their own, for tests.
// The executable's path; one removed or replaced while it runs keeps its name.
std::optional<std::string> proc_image_path(std::uint32_t pid);
// Each process with its name from /proc/PID/stat, made whole from its command line where
// the kernel cut it.
std::optional<std::vector<ProcessEntry>> proc_snapshot();

}  // namespace brevalink::platform
